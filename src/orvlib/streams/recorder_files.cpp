// A recorder file by its name: the reader its suffix asks for. Apart from
// streams.cpp, which the readers build on, so that nothing there calls back
// into them.
#include <optional>

#include "orvlib/core/errors.hpp"
#include "orvlib/utils/streams.hpp"

namespace orv {

namespace fs = std::filesystem;

std::optional<RecordingFormat> recording_format(const fs::path& fn) {
  const std::string name = fn.string();
  if (name.ends_with(".jsons")) return RecordingFormat::kJsons;
  if (name.ends_with(".jsons.xz")) return RecordingFormat::kJsonsXz;
  if (name.ends_with(".msgpack")) return RecordingFormat::kMsgpack;
  if (name.ends_with(".msgpack.xz")) return RecordingFormat::kMsgpackXz;
  return std::nullopt;
}

RecordStream read_recording(const fs::path& fn) {
  const std::optional<RecordingFormat> format = recording_format(fn);
  if (!format)
    raise<OrvValueError>("{}: not a recorder file (.jsons, .jsons.xz, .msgpack or .msgpack.xz)",
                         fn.string());
  switch (*format) {
    case RecordingFormat::kJsons:
      return read_jsons(fn);
    case RecordingFormat::kJsonsXz:
      return read_jsons_xz(fn);
    case RecordingFormat::kMsgpack:
      return read_msgpacks(fn);
    case RecordingFormat::kMsgpackXz:
      break;
  }
  return read_msgpacks_xz(fn);
}

}  // namespace orv
