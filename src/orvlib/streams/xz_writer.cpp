// liblzma's .xz stream encoder behind XzEncoder.
#include "orvlib/utils/xz_writer.hpp"

#include <lzma.h>

#include "orvlib/core/errors.hpp"

namespace orv {

namespace {

constexpr std::size_t kOutChunk = std::size_t{64} << 10;

const char* lzma_message(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
      return "out of memory";
    case LZMA_OPTIONS_ERROR:
      return "unsupported options";
    case LZMA_UNSUPPORTED_CHECK:
      return "unsupported integrity check";
    case LZMA_BUF_ERROR:
      return "no progress";
    default:
      return "internal error";
  }
}

}  // namespace

struct XzEncoder::State {
  lzma_stream strm = LZMA_STREAM_INIT;
  ~State() { lzma_end(&strm); }
};

XzEncoder::XzEncoder(std::uint32_t preset) : state_(std::make_unique<State>()) {
  const lzma_ret ret = lzma_easy_encoder(&state_->strm, preset, LZMA_CHECK_CRC64);
  if (ret != LZMA_OK)
    raise<OrvValueError>("xz: cannot start the encoder at preset {}: {}", preset,
                         lzma_message(ret));
}

XzEncoder::~XzEncoder() = default;

void XzEncoder::write(std::string_view bytes, std::string& out) {
  if (!bytes.empty()) run(LZMA_RUN, bytes, out);
}

void XzEncoder::flush(std::string& out) { run(LZMA_SYNC_FLUSH, {}, out); }

void XzEncoder::finish(std::string& out) {
  run(LZMA_FINISH, {}, out);
  finished_ = true;
}

void XzEncoder::run(int action, std::string_view bytes, std::string& out) {
  if (finished_) raise<OrvValueError>("xz: the stream is finished; nothing more can be written");
  lzma_stream& strm = state_->strm;
  strm.next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  strm.avail_in = bytes.size();
  const auto act = static_cast<lzma_action>(action);
  for (;;) {
    const std::size_t used = out.size();
    out.resize(used + kOutChunk);
    strm.next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    strm.avail_out = kOutChunk;
    const lzma_ret ret = lzma_code(&strm, act);
    out.resize(used + kOutChunk - strm.avail_out);
    if (ret == LZMA_STREAM_END) return;  // a flush or the finish is complete
    if (ret != LZMA_OK) {
      finished_ = true;  // the encoder cannot go on
      raise<OrvValueError>("xz: compressing failed: {}", lzma_message(ret));
    }
    // A plain write is done once liblzma took all input and had room to spare;
    // a flush or finish goes on until it reports the end.
    if (act == LZMA_RUN && strm.avail_in == 0 && strm.avail_out != 0) return;
  }
}

}  // namespace orv
