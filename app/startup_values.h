#pragma once
// The start-up values: set once while the command line is read, read by start-up and the run.
#include <cstdint>
#include <optional>
#include <string>

// Compression settings given on the command line: they replace the settings file's for this
// run only and are never saved. Each is absent unless its option was given.
struct CompressionOverrides {
  std::optional<std::uint32_t> Codec;       // --codec=CODE, the catalogue's four-character code
  std::optional<std::uint32_t> Quality;     // --quality=0..10000
  std::optional<std::uint32_t> KeyFrames;   // --key-frames=N (0: the encoder's own choice)
  std::optional<std::uint32_t> DataRate;    // --data-rate=BYTES-PER-SECOND (0: none)
};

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
  CompressionOverrides Compression;
  // --memory=BYTES: what the encoder instances of a movie may hold together (absent: a quarter
  // of the machine's memory).
  std::optional<std::uint64_t> EncoderMemory;
};
