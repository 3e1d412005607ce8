#pragma once
// Warnings of the timechart reader as lines for the terminal: "anim.tch:3: ...". The window
// shows none; only the console batch run and --list print them.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "chart/timechart.h"

// One warning as a line without its line end, `chart_path` being the file that was read.
std::string chart_warning_text(std::string_view chart_path, const ChartWarning& warning);

// Writes every warning to `out`, one line each, with control characters made visible.
void report_chart_warnings(std::FILE* out, std::string_view chart_path, const std::vector<ChartWarning>& warnings);
