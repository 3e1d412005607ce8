#pragma once
#include <string>

// The path of the running program ("" when the system cannot tell).
std::string module_file_name();
