// Market-data request manager: not built yet.
var ApiManager = {};
