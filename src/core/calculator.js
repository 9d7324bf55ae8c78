// Calculator arithmetic (position sizing, take-profit ladder): not built yet.
