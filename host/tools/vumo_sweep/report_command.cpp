// report: the results of a folder as one self-contained HTML page.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "commands.h"
#include "input_file.h"
#include "json_object.h"
#include "report_page.h"
#include "results_file.h"
#include "vumo_host/isolated_outcome.h"

#ifndef VUMO_CHARTJS_PATH
// Used when --chartjs is not given; a build can define another path.
#define VUMO_CHARTJS_PATH "/usr/share/javascript/chart.js/chart.min.js"
#endif

namespace vumo_sweep {
namespace {

namespace json = vumo::json;

// The table shows at most this many runs; the charts use all of them.
constexpr std::size_t kMaxTableRows = 5000;

constexpr auto& kOutcomeNames = vumo_host::kIsolatedOutcomeNames;

// Members of a record shown in the table. Both the header and the cells of each row are built by
// walking this list, so cell i belongs to column i, and a name added here appears in both.
const char* const kColumns[] = {"plugin",           "track",       "seed",      "fuel_budget",
                                "hyperparameters",  "outcome",     "fuel_used", "total_value",
                                "max_memory_usage", "wall_seconds"};

// Running minimum, maximum and mean of a group, without storing its values. The infinities make
// the first add set both bounds.
struct Spread {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  double sum = 0;
  uint64_t count = 0;

  void add(double value) {
    min = std::min(min, value);
    max = std::max(max, value);
    sum += value;
    ++count;
  }
  // Needs at least one add, or it divides by zero. The report creates each Spread in the same
  // statement that adds to it, so none stays empty.
  double mean() const { return sum / static_cast<double>(count); }
};

// Covers both a member that is absent (a null pointer) and one that yields no double.
double number_or(const json::Value* value, double fallback) {
  if (value == nullptr) return fallback;
  return value->get_double().value_or(fallback);
}

// Integers keep their own kind instead of passing through a double, which cannot hold every 64-bit
// integer exactly. A missing member, an array or an object becomes a default-constructed value.
json::Value copy_scalar(const json::Value* value) {
  if (value == nullptr) return json::Value();
  switch (value->kind()) {
    case json::Kind::boolean:
      return json::Value(value->as_bool());
    case json::Kind::unsigned_integer:
      return json::Value(value->as_unsigned());
    case json::Kind::signed_integer:
      return json::Value(value->as_signed());
    case json::Kind::floating:
      return json::Value(value->as_floating());
    case json::Kind::string:
      return json::Value(std::string_view(value->as_string()));
    default:
      return json::Value();
  }
}

// Works in a single pass over the input, so the ampersands it writes are not escaped again.
std::string html_escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// JSON text that can sit inside a <script> element: '<', '>' and '&' occur
// only inside strings, where their \u escapes mean the same characters. The
// line and paragraph separators are escaped too, for older script parsers.
std::string script_safe_json(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      // In UTF-8 these separators are the bytes E2 80 A8 and E2 80 A9. Skipping two here and one
      // in the loop header consumes all three; a sequence cut off by the end of the text fails the
      // length test and is copied byte by byte.
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// An HTML parser ends a script element at this text in upper or lower case, even inside a
// JavaScript string. Only the searched text is lowered, so kEnd must stay in lower case. The cast
// is needed because tolower is undefined for negative char values.
bool contains_script_end(const std::string& text) {
  static const std::string kEnd = "</script";
  const auto it =
      std::search(text.begin(), text.end(), kEnd.begin(), kEnd.end(),
                  [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  return it != text.end();
}

// Replaces @TITLE@, @CHARTJS@ and @DATA@ wherever they occur in the page. Inserted values go
// straight to the output and are never searched, so an @ inside the chart library or the data
// stays as it is.
std::string fill_template(const std::string& title, const std::string& chartjs,
                          const std::string& data) {
  const std::string page = kReportPage;
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t slot = page.find('@', at);
    if (slot == std::string::npos) break;
    const std::size_t end = page.find('@', slot + 1);
    // An @ without a partner gives an empty name, which matches no slot and is copied as plain
    // text.
    const std::string name = end == std::string::npos ? "" : page.substr(slot + 1, end - slot - 1);
    const std::string* value = name == "TITLE"     ? &title
                               : name == "CHARTJS" ? &chartjs
                               : name == "DATA"    ? &data
                                                   : nullptr;
    if (value == nullptr) {
      // Copies only up to and including the first @, because the second may open a real slot: in
      // a@b@TITLE@ the name b is unknown, the search resumes at b, and TITLE is still found.
      out.append(page, at, slot + 1 - at);
      at = slot + 1;
      continue;
    }
    out.append(page, at, slot - at);
    out += *value;
    at = end + 1;
  }
  out.append(page, at, std::string::npos);
  return out;
}

std::string series_name(const std::string& plugin, const std::string& hyperparameters) {
  return hyperparameters.empty() ? plugin : plugin + " " + hyperparameters;
}

}  // namespace

// Reads the records once, filling the chart groups and the table rows side by side, then turns
// them into JSON and puts that into the page template. Having no records or an unusable chart
// library ends the command before the page is written. line.html must hold a value, as it is
// dereferenced without a test.
int report_command(const CommandLine& line) {
  const std::string results = results_path(line.input);
  // track -> series -> fuel budget -> values over seeds; tracks by size, then
  // density (text that is not a track last).
  const auto track_order = [](const std::string& a, const std::string& b) {
    const auto x = vumo_challenges::knapsack::read_track(a);
    const auto y = vumo_challenges::knapsack::read_track(b);
    if (x.ok() != y.ok()) return x.ok();
    if (x.ok() && !(x.value() == y.value())) {
      // Compares numbers, not text: 500 items come before 1000, although as text "1000" sorts
      // first.
      return x.value().num_items != y.value().num_items ? x.value().num_items < y.value().num_items
                                                        : x.value().density < y.value().density;
    }
    // Reached when both texts fail to parse or both give equal tracks. Comparing the text keeps
    // them separate keys; without it the map would merge them.
    return a < b;
  };
  std::map<std::string, std::map<std::string, std::map<int64_t, Spread>>, decltype(track_order)>
      quality(track_order);
  // (plug-in, budget) -> n -> fuel used
  std::map<std::pair<std::string, int64_t>, std::map<uint64_t, Spread>> fuel;
  std::map<std::string, std::map<std::string, uint64_t>> outcomes;
  std::set<std::string> outcome_names(std::begin(kOutcomeNames), std::end(kOutcomeNames));
  json::Array rows;
  uint64_t records = 0;
  for_each_record(results, [&](json::Value& record, uint64_t) {
    ++records;
    const json::Object& object = record.as_object();
    const std::string plugin = string_member(record, "plugin");
    const std::string track = string_member(record, "track");
    const std::string outcome = string_member(record, "outcome");
    const std::string hyperparameters = string_member(record, "hyperparameters");
    const double budget = number_or(object.find("fuel_budget"), 0);
    // A record without a number for total_value adds 0, which pulls down the minimum and the mean,
    // as the note on the page says. Each hyperparameter text gets a series of its own here, while
    // the fuel groups below combine them.
    quality[track][series_name(plugin, hyperparameters)][static_cast<int64_t>(budget)].add(
        number_or(object.find("total_value"), 0));
    auto parsed_track = vumo_challenges::knapsack::read_track(track);
    const json::Value* fuel_used = object.find("fuel_used");
    // A run without a fuel figure is left out instead of counted as 0: 100, 300 and a missing
    // value average 200. A track that does not parse has no item count to plot against.
    if (parsed_track.ok() && fuel_used != nullptr && fuel_used->is_number()) {
      fuel[{plugin, static_cast<int64_t>(budget)}][parsed_track.value().num_items].add(
          number_or(fuel_used, 0));
    }
    ++outcomes[plugin][outcome];
    outcome_names.insert(outcome);
    // Past the limit only the rows stop; the groups above still take every record. With 6000
    // records the page draws all of them and says that the table shows the first 5000.
    if (rows.size() < kMaxTableRows) {
      json::Array row;
      for (const char* column : kColumns) row.push_back(copy_scalar(object.find(column)));
      rows.push_back(json::Value(std::move(row)));
    }
  });
  if (records == 0) throw UsageError("no records in " + results);

  json::Array quality_tracks;
  for (const auto& [track, series_map] : quality) {
    json::Array series_list;
    for (const auto& [name, budgets] : series_map) {
      json::Array points;
      // The map yields budgets in ascending order, so the points of a line run from left to right.
      // The "seeds" figure is the number of records in the group, so a seed recorded twice counts
      // twice.
      for (const auto& [budget, spread] : budgets) {
        points.push_back(ObjectBuilder()
                             .add("fuel", json::Value(budget))
                             .add("min", json::Value(spread.min))
                             .add("mean", json::Value(spread.mean()))
                             .add("max", json::Value(spread.max))
                             .add("seeds", json::Value(spread.count))
                             .build());
      }
      series_list.push_back(ObjectBuilder()
                                .add("name", json::Value(name))
                                .add("points", json::Value(std::move(points)))
                                .build());
    }
    quality_tracks.push_back(ObjectBuilder()
                                 .add("track", json::Value(track))
                                 .add("series", json::Value(std::move(series_list)))
                                 .build());
  }
  json::Array fuel_series;
  for (const auto& [series, sizes] : fuel) {
    const std::string name = series.first + ", budget " + std::to_string(series.second);
    json::Array points;
    // Only the mean is passed on, since this chart has no band.
    for (const auto& [n, spread] : sizes) {
      points.push_back(ObjectBuilder()
                           .add("n", json::Value(n))
                           .add("fuel_used", json::Value(spread.mean()))
                           .build());
    }
    fuel_series.push_back(ObjectBuilder()
                              .add("name", json::Value(name))
                              .add("points", json::Value(std::move(points)))
                              .build());
  }
  json::Array outcome_rows;
  for (const auto& [plugin, counts] : outcomes) {
    ObjectBuilder by_outcome;
    // Holds just the outcomes this plug-in had; the page's script puts 0 for the others.
    for (const auto& [outcome, n] : counts) by_outcome.add(outcome, json::Value(n));
    outcome_rows.push_back(ObjectBuilder()
                               .add("plugin", json::Value(plugin))
                               .add("counts", by_outcome.build())
                               .build());
  }
  // The isolated host's outcomes first, in their usual order, then anything else seen.
  json::Array names;
  // Listed even when no run had them. The page picks colours by position, so a known outcome keeps
  // its colour from one report to the next.
  for (const char* name : kOutcomeNames) names.push_back(json::Value(name));
  for (const std::string& name : outcome_names) {
    if (std::find(std::begin(kOutcomeNames), std::end(kOutcomeNames), name) ==
        std::end(kOutcomeNames)) {
      names.push_back(json::Value(name));
    }
  }
  json::Array columns;
  for (const char* column : kColumns) columns.push_back(json::Value(column));

  // The script in the page reads these members by name, so a renamed member must be renamed there
  // too. The arrays are moved from here and must not be used afterwards.
  const json::Value data = ObjectBuilder()
                               .add("source", json::Value(results))
                               .add("records", json::Value(records))
                               .add("quality", json::Value(std::move(quality_tracks)))
                               .add("fuel", json::Value(std::move(fuel_series)))
                               .add("outcomes", json::Value(std::move(outcome_rows)))
                               .add("outcome_names", json::Value(std::move(names)))
                               .add("columns", json::Value(std::move(columns)))
                               .add("rows", json::Value(std::move(rows)))
                               .build();

  const std::string chartjs_path = line.chartjs.value_or(VUMO_CHARTJS_PATH);
  const std::string chartjs = vumo_tools::read_input_file("--chartjs", chartjs_path);
  // The library is inserted unescaped, so such a text would close its script element early and
  // spill the rest into the page.
  if (contains_script_end(chartjs)) {
    throw UsageError("option --chartjs: " + chartjs_path +
                     " contains '</script' and cannot be inlined");
  }
  // Each slot needs its own treatment: the title is ordinary HTML text, but entities are not
  // decoded inside a script element, so the data uses JSON escapes instead.
  const std::string page = fill_template(html_escape("vumo sweep: " + line.input), chartjs,
                                         script_safe_json(json_text(data)));
  write_file_atomically(*line.html, page);
  // Printed after the page is written, so an exception from the write leaves no summary. "tracks"
  // counts distinct track texts, including those that do not parse.
  std::printf("%s\n",
              json_text(ObjectBuilder()
                            .add("records", json::Value(records))
                            .add("tracks", json::Value(static_cast<uint64_t>(quality.size())))
                            .add("html", json::Value(*line.html))
                            .add("bytes", json::Value(static_cast<uint64_t>(page.size())))
                            .build())
                  .c_str());
  return 0;
}

}  // namespace vumo_sweep
