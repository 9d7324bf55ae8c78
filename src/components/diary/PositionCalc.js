// On-chart position calculator: not built yet.
var PositionCalc = {};
