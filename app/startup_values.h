#pragma once
// The start-up values: set once while the command line is read, read by start-up and the run.
#include <cstdint>
#include <optional>
#include <string>

struct StartupValues {
  std::optional<std::string> OutputName;  // -O; present (even empty) selects batch mode
  bool WaitForPictures = false;           // -W, -R
  bool DeletePictures = false;            // -R
  std::int16_t WaitSeconds = 0;           // -S
  bool OptionsOnly = false;               // --option
  std::string ChartName;                  // the last argument that is not an option

  // Long options of this port.
  bool Help = false;        // --help
  bool Version = false;     // --version
  bool Console = false;     // --console: no window even when a display is there
  bool List = false;        // --list: print the running order, convert nothing
  bool ListCodecs = false;  // --list-codecs
};
