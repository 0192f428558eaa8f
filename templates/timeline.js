// The service lists active days only; quiet stretches should show as gaps, so
// days are laid on a continuous axis, by day, week or month depending on the span.
// Day keys are calendar dates, so the arithmetic runs in UTC where no day has 23 hours.
const DAY_MS = 86400000;
const dayNumber = (key) => Math.round(Date.UTC(+key.slice(0, 4), +key.slice(5, 7) - 1, +key.slice(8, 10)) / DAY_MS);
const dayKey = (n) => new Date(n * DAY_MS).toISOString().slice(0, 10);

export function bucketTimeline(timeline) {
  if (timeline.length === 0) return { unit: "day", labels: [], values: [] };
  const first = dayNumber(timeline[0].date);
  const last = dayNumber(timeline.at(-1).date);
  const span = last - first + 1;
  const unit = span <= 92 ? "day" : span <= 730 ? "week" : "month";
  const bucketOf = {
    day: (n) => dayKey(n),
    week: (n) => dayKey(n - ((new Date(n * DAY_MS).getUTCDay() + 6) % 7)), // the Monday of its week
    month: (n) => dayKey(n).slice(0, 7),
  }[unit];
  const counts = new Map();
  for (let n = first; n <= last; n += 1) counts.set(bucketOf(n), 0);
  for (const d of timeline) {
    const key = bucketOf(dayNumber(d.date));
    counts.set(key, counts.get(key) + d.count);
  }
  return { unit, labels: [...counts.keys()], values: [...counts.values()] };
}
