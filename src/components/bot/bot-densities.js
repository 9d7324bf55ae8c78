// Order-book densities: not built yet.
var BotDensities = {};
