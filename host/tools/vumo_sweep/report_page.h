// The HTML page of `vumo-sweep report`: a template with three slots that the
// report fills in: @TITLE@ (HTML-escaped text), @CHARTJS@ (the charting
// library's source) and @DATA@ (the aggregated results as JSON, with every
// '<', '>' and '&' written as a \u escape so no text can end the script).
//
// The page's own script draws the charts with animation off, so they are
// drawn when the script ends; it then marks <body> with data-ready="yes" when
// every canvas holds drawn pixels and no script error was caught (otherwise
// "no", with data-errors and data-error-text), which a browser test reads.
#pragma once

namespace vumo_sweep {

extern const char kReportPage[];

}  // namespace vumo_sweep
