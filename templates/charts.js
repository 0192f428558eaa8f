// Draws the charts with the vendored Chart.js build. It is fetched in the
// background so the numbers never wait for it; its UMD wrapper sets
// globalThis.Chart. Colours follow the page's light or dark scheme.
const live = new Set();
const library = import("./vendor/chart.umd.min.js").then(() => globalThis.Chart, () => null);
let epoch = 0; // charts asked for before a redraw are dropped

export function destroyCharts() {
  epoch += 1;
  for (const chart of live) chart.destroy();
  live.clear();
}

export async function drawChart(canvas) {
  const mine = epoch;
  const Chart = await library;
  if (mine !== epoch || !canvas.isConnected) return;
  const config = canvas.chartConfig;
  if (!Chart || !config) {
    canvas.replaceWith(document.createTextNode("The chart library is missing; run tools/ui_setup.sh."));
    return;
  }
  const styles = getComputedStyle(document.documentElement);
  const colour = (name) => styles.getPropertyValue(name).trim();
  const many = config.labels.length > 60;
  const chart = new Chart(canvas, {
    type: config.type,
    data: {
      labels: config.labels,
      datasets: [{
        label: config.label,
        data: config.values,
        backgroundColor: colour("--chart"),
        borderColor: colour("--chart"),
        borderRadius: many ? 0 : 3,
        barPercentage: many ? 1 : 0.8,
        categoryPercentage: many ? 1 : 0.8,
      }],
    },
    options: {
      responsive: true,
      maintainAspectRatio: false,
      animation: false,
      plugins: { legend: { display: false } },
      scales: {
        x: { ticks: { color: colour("--muted"), maxRotation: 0, autoSkip: true, maxTicksLimit: 8 }, grid: { display: false } },
        y: { beginAtZero: true, ticks: { color: colour("--muted"), precision: 0 }, grid: { color: colour("--line") } },
      },
    },
  });
  live.add(chart);
  canvas.dataset.drawn = "1";
}
