// Journal statistics: not built yet.
var DiaryStats = { render() {} };
