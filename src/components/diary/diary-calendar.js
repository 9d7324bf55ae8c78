// Journal calendar: not built yet.
var DiaryCalendar = { render() {} };
