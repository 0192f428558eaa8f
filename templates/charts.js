// Draws the charts with the vendored Chart.js build. It is fetched when the
// first chart is drawn, so a view without charts (the home page) never
// waits for it and the numbers never do; its UMD wrapper sets
// globalThis.Chart. Colours follow the page's light or dark scheme.
const live = new Map(); // canvas -> chart
let library = null;
function chartLibrary() {
  library ??= import("./vendor/chart.umd.min.js").then(() => globalThis.Chart, () => null);
  return library;
}

// Frees the charts drawn inside root (all of them without a root), before
// their canvases are replaced.
export function destroyCharts(root = null) {
  for (const [canvas, chart] of live) {
    if (!root || root.contains(canvas)) {
      chart.destroy();
      live.delete(canvas);
    }
  }
}

export function drawCharts(root) {
  for (const canvas of root.querySelectorAll("canvas[data-chart]")) drawChart(canvas);
}

export async function drawChart(canvas) {
  const Chart = await chartLibrary();
  // A canvas replaced while the library loaded is not drawn.
  if (!canvas.isConnected || live.has(canvas)) return;
  const config = canvas.chartConfig;
  if (!config) return;
  if (!Chart) {
    // The description the canvas carries is the chart's data in words.
    canvas.replaceWith(Object.assign(document.createElement("p"),
      { className: "muted", textContent: canvas.getAttribute("aria-label") }));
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
  live.set(canvas, chart);
  canvas.dataset.drawn = "1";
}

// A switch between light and dark repaints the charts in the new colours.
matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => {
  const styles = getComputedStyle(document.documentElement);
  const colour = (name) => styles.getPropertyValue(name).trim();
  for (const chart of live.values()) {
    for (const dataset of chart.data.datasets) dataset.backgroundColor = dataset.borderColor = colour("--chart");
    chart.options.scales.x.ticks.color = colour("--muted");
    chart.options.scales.y.ticks.color = colour("--muted");
    chart.options.scales.y.grid.color = colour("--line");
    chart.update();
  }
});
