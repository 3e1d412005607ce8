/*
 * Turns the chart reader's warnings into Japanese lines headed by path and line number, then
 * writes them to a stream. The reporting loop calls the text builder once per warning and makes
 * its result safe for the terminal.
 */
#include "app/chart_warnings.h"

#include "app/console_frontend.h"
#include "platform/shift_jis.h"
#include "platform/translate.h"

std::string chart_warning_text(std::string_view chart_path, const ChartWarning& warning) {
  const std::string where = display_name(chart_path) + ":" + std::to_string(warning.line) + ": ";
  const std::string directive = display_name(warning.directive);
  const std::string argument = display_name(warning.argument);
  switch (warning.kind) {
    case ChartWarning::unknown_directive:
      if (warning.argument.empty()) return where + tr_fill("未知の命令 %1 は無視します。", {directive});
      return where + tr_fill("未知の命令 %1 は無視します。%2 は画像として読みます。", {directive, argument});
    case ChartWarning::not_a_number:
      return where + tr_fill("%2 は数値ではないので、%1 %2 は無視します。", {directive, argument});
    case ChartWarning::number_with_text:
      // Numbered placeholders may repeat: argument "12x" with number 12 gives "%1 12x は %1 12
      // として読みます。".
      return where + tr_fill("%1 %2 は %1 %3 として読みます。", {directive, argument, std::to_string(warning.number)});
    case ChartWarning::repeat_without_end:
      return where + tr_fill("%1 %2 に対応する .endrep がないので、その部分は一度だけ再生します。", {directive, argument});
    case ChartWarning::end_without_repeat:
      return where + tr_fill("対応する .rep のない %1 は無視します。", {directive});
  }
  // A kind outside the cases above still yields its position, with no message.
  return where;
}

void report_chart_warnings(std::FILE* out, std::string_view chart_path, const std::vector<ChartWarning>& warnings) {
  for (const ChartWarning& warning : warnings) {
    // The newline is added after escaping, since terminal_safe would turn it into a visible \x0A.
    const std::string line = terminal_safe(chart_warning_text(chart_path, warning)) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
  }
  std::fflush(out);
}
