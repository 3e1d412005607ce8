#pragma once
// The lines of --list: one frame a line, "NAME<TAB>WAIT<TAB>SPEED<LF>".
#include <cstdint>
#include <string>
#include <string_view>

// A frame name as --list writes it. A name holding a control character (bytes 0x00-0x1F and
// 0x7F: a newline in a folder's name would split the frame over two lines, a tab would add a
// field) is written in the shell's $'...' quoting: \n, \t, \r, \\, \' and \xHH for the other
// controls, every other byte as it is, so that `eval "name=$field"` in a shell gives the name
// back byte for byte. So is a name that starts with "$'" and could be taken for one. Every other
// name, Shift-JIS bytes and backslash separators included, is written exactly as it is.
std::string listed_name(std::string_view name);

std::string running_order_line(std::string_view name, std::int16_t wait, std::int16_t speed);
