/*
 * Holds the HTML page of the report as one string with slots for the title, the chart library and
 * the data. The library is loaded in the head, so it is there when the script at the end parses
 * the JSON data and draws the quality, fuel and outcome charts and then the table. Exceptions from
 * these steps are collected, not rethrown, and the script goes on to look for a painted pixel in
 * every canvas. The result is left in data attributes of the body, where data-ready is "yes" only
 * with no errors, at least one canvas and all canvases drawn.
 */
#include "report_page.h"

namespace vumo_sweep {

// The text must not contain the closing delimiter of this raw string, and @TITLE@, @CHARTJS@ and
// @DATA@ must keep their spelling to be filled. In drawQuality the order of datasets matters: "+1"
// fills from the highest line to the dataset after it, which must be the lowest, and `band` hides
// both from the legend. Animation stays off because the pixel check runs straight after drawing
// and could otherwise find blank canvases. The table sort keeps null cells last in both
// directions, as it returns for them before the direction is applied, and compares as numbers only
// when both cells are numbers.
const char kReportPage[] = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>@TITLE@</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.6em; }
.charts { display: flex; flex-wrap: wrap; gap: 1.2em; }
.chart { border: 1px solid #ddd; padding: 0.5em; }
.note { color: #666; font-size: 0.9em; }
table { border-collapse: collapse; font-size: 0.85em; }
th, td { border: 1px solid #ccc; padding: 2px 6px; text-align: right; }
td.text { text-align: left; font-family: monospace; }
th { background: #f0f0f0; cursor: pointer; user-select: none; }
th.sorted-up::after { content: " \25b2"; } th.sorted-down::after { content: " \25bc"; }
</style>
<script>@CHARTJS@</script>
</head>
<body data-ready="no">
<h1>@TITLE@</h1>
<p class="note" id="summary"></p>
<h2>Solution value against fuel budget</h2>
<p class="note">Per track: one line per plug-in and hyperparameter set, the mean over seeds,
with the band from the lowest to the highest seed. A run without a valid solution counts as 0.</p>
<div class="charts" id="quality"></div>
<h2>Fuel used against the number of items</h2>
<p class="note">Mean fuel used over seeds, tracks of the same size and hyperparameter sets; one line per plug-in and budget.</p>
<div class="charts" id="fuel"></div>
<h2>Outcomes</h2>
<div class="charts" id="outcomes"></div>
<h2>Runs</h2>
<p class="note" id="table-note"></p>
<table id="runs"><thead></thead><tbody></tbody></table>
<script type="application/json" id="sweep-data">@DATA@</script>
<script>
(function () {
  "use strict";
  var errors = [];
  window.addEventListener("error", function (event) { errors.push(String(event.message)); });
  var palette = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2",
                 "#7f7f7f", "#bcbd22", "#17becf"];
  function color(i, alpha) {
    var hex = palette[i % palette.length];
    var r = parseInt(hex.substr(1, 2), 16), g = parseInt(hex.substr(3, 2), 16), b = parseInt(hex.substr(5, 2), 16);
    return "rgba(" + r + "," + g + "," + b + "," + alpha + ")";
  }
  function chartBox(parentId, title, width, height) {
    var box = document.createElement("div");
    box.className = "chart";
    var canvas = document.createElement("canvas");
    canvas.width = width || 600;
    canvas.height = height || 400;
    canvas.setAttribute("aria-label", title);
    box.appendChild(canvas);
    document.getElementById(parentId).appendChild(box);
    return canvas;
  }
  function baseOptions(title, xTitle, yTitle, xType) {
    return {
      responsive: false, animation: false,
      plugins: {
        title: { display: true, text: title },
        legend: { labels: { filter: function (item, chart) { return !chart.datasets[item.datasetIndex].band; } } }
      },
      scales: {
        x: { type: xType, title: { display: true, text: xTitle } },
        y: { title: { display: true, text: yTitle } }
      }
    };
  }
  function drawQuality(data) {
    data.quality.forEach(function (track) {
      var datasets = [];
      track.series.forEach(function (series, i) {
        datasets.push({ label: series.name + " (highest)", band: true, data: series.points.map(function (p) { return { x: p.fuel, y: p.max }; }),
                        borderColor: "transparent", backgroundColor: color(i, 0.15), pointRadius: 0, fill: "+1" });
        datasets.push({ label: series.name + " (lowest)", band: true, data: series.points.map(function (p) { return { x: p.fuel, y: p.min }; }),
                        borderColor: "transparent", pointRadius: 0, fill: false });
        datasets.push({ label: series.name, data: series.points.map(function (p) { return { x: p.fuel, y: p.mean }; }),
                        borderColor: color(i, 1), backgroundColor: color(i, 1), fill: false });
      });
      new Chart(chartBox("quality", track.track), {
        type: "line", data: { datasets: datasets },
        options: baseOptions(track.track, "fuel budget", "total value", "logarithmic")
      });
    });
  }
  function drawFuel(data) {
    var datasets = data.fuel.map(function (series, i) {
      return { label: series.name, data: series.points.map(function (p) { return { x: p.n, y: p.fuel_used }; }),
               borderColor: color(i, 1), backgroundColor: color(i, 1), fill: false };
    });
    var options = baseOptions("fuel used", "number of items", "fuel used", "linear");
    options.scales.y.type = "logarithmic";
    new Chart(chartBox("fuel", "fuel used", 1000, 520), { type: "line", data: { datasets: datasets }, options: options });
  }
  function drawOutcomes(data) {
    var datasets = data.outcome_names.map(function (outcome, i) {
      return { label: outcome, data: data.outcomes.map(function (row) { return row.counts[outcome] || 0; }),
               backgroundColor: color(i, 0.8) };
    });
    var options = baseOptions("outcomes", "plug-in", "runs", "category");
    options.scales.x.stacked = true;
    options.scales.y.stacked = true;
    new Chart(chartBox("outcomes", "outcomes", 600, 400), {
      type: "bar", data: { labels: data.outcomes.map(function (row) { return row.plugin; }), datasets: datasets },
      options: options
    });
  }
  function drawTable(data) {
    var table = document.getElementById("runs");
    var head = table.tHead.insertRow();
    var order = { column: -1, up: true };
    data.columns.forEach(function (name, column) {
      var th = document.createElement("th");
      th.textContent = name;
      th.addEventListener("click", function () {
        order.up = order.column === column ? !order.up : true;
        order.column = column;
        data.rows.sort(function (a, b) {
          var x = a[column], y = b[column];
          if (x === y) return 0;
          if (x === null) return 1;
          if (y === null) return -1;
          var less = typeof x === "number" && typeof y === "number" ? x < y : String(x) < String(y);
          return (less ? -1 : 1) * (order.up ? 1 : -1);
        });
        Array.prototype.forEach.call(head.cells, function (cell, i) {
          cell.className = i === column ? (order.up ? "sorted-up" : "sorted-down") : "";
        });
        fill();
      });
      head.appendChild(th);
    });
    var body = table.tBodies[0];
    function fill() {
      var rows = document.createDocumentFragment();
      data.rows.forEach(function (row) {
        var tr = document.createElement("tr");
        row.forEach(function (value) {
          var td = document.createElement("td");
          td.textContent = value === null ? "" : String(value);
          if (typeof value !== "number") td.className = "text";
          tr.appendChild(td);
        });
        rows.appendChild(tr);
      });
      body.replaceChildren(rows);
    }
    fill();
    document.getElementById("table-note").textContent = data.rows.length < data.records
        ? "The first " + data.rows.length + " of " + data.records + " runs (click a column to sort)."
        : "All " + data.records + " runs (click a column to sort).";
  }
  try {
    var data = JSON.parse(document.getElementById("sweep-data").textContent);
    document.getElementById("summary").textContent = data.records + " runs from " + data.source + ".";
    drawQuality(data);
    drawFuel(data);
    drawOutcomes(data);
    drawTable(data);
  } catch (error) {
    errors.push(String(error && error.stack || error));
  }
  var canvases = document.querySelectorAll("canvas");
  var drawn = 0;
  Array.prototype.forEach.call(canvases, function (canvas) {
    var pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    for (var i = 3; i < pixels.length; i += 4) {
      if (pixels[i] !== 0) { drawn++; break; }
    }
  });
  document.body.setAttribute("data-charts", String(canvases.length));
  document.body.setAttribute("data-charts-drawn", String(drawn));
  document.body.setAttribute("data-errors", String(errors.length));
  document.body.setAttribute("data-error-text", errors.join(" | "));
  document.body.setAttribute("data-ready", errors.length === 0 && canvases.length > 0 && drawn === canvases.length ? "yes" : "no");
})();
</script>
</body>
</html>
)page";

}  // namespace vumo_sweep
