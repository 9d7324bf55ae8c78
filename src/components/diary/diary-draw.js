// Drawing tools: not built yet.
var DiaryDraw = { drawings: [], redraw() {} };
