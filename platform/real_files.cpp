// Placeholder until the POSIX file layer lands: every request is refused.
#include "platform/real_platform.h"

namespace {
constexpr file_reply refused{1, 0};
}

file_reply real_platform::open_existing(const std::string&, file_access) { return refused; }
file_reply real_platform::create_file(const std::string&) { return refused; }
file_reply real_platform::device_info(std::uint32_t) { return refused; }
file_reply real_platform::set_position(std::uint32_t, std::uint32_t) { return refused; }
file_reply real_platform::read_file(std::uint32_t, std::uint8_t*, std::uint16_t) { return refused; }
file_reply real_platform::write_file(std::uint32_t, const std::uint8_t*, std::uint16_t) {
  return refused;
}
file_reply real_platform::sync_file(std::uint32_t) { return refused; }
file_reply real_platform::drop_cached_pages(std::uint32_t) { return refused; }
file_reply real_platform::close_handle(std::uint32_t) { return refused; }
