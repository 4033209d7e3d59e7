// Faulty builds of the stand-in library, one fault each, so that the store's
// refusals are tried against real loaded libraries. Each serves a small table
// of its own (no shared memory) and keeps the call log (call_log.hpp).
//
//   ORV_SIM_FAULT_BAD_SIZE       LibShGetItemSize reports the other platform's size
//                                (328 on Linux, 336 on Windows)
//   ORV_SIM_FAULT_BAD_TYPE       a record "X" with type code 'Q' between good ones
//   ORV_SIM_FAULT_BAD_NAME       a record whose name is not UTF-8
//   ORV_SIM_FAULT_BAD_TYPE_BYTE  a record whose type byte is above 0x7F
//   ORV_SIM_FAULT_NO_POINTER     LibShGetPointer is missing
//   ORV_SIM_FAULT_MISALIGNED     the table starts 4 bytes off an 8-byte boundary
#include <cstring>

#include "call_log.hpp"
#include "orvlib/libsh/item.hpp"

namespace {

using orv::Item;

struct Record {
  const char* name;
  char type;
};

#if defined(ORV_SIM_FAULT_BAD_TYPE)
constexpr Record kRecords[] = {{"BEFORE", 'B'}, {"X", 'Q'}, {"AFTER", 'D'}};
#elif defined(ORV_SIM_FAULT_BAD_NAME)
constexpr Record kRecords[] = {{"GOOD", 'B'}, {"BAD\xC8\x41NAME", 'B'}};
#elif defined(ORV_SIM_FAULT_BAD_TYPE_BYTE)
constexpr Record kRecords[] = {{"GOOD", 'B'}, {"HIGH", static_cast<char>(0xC8)}};
#else
constexpr Record kRecords[] = {{"FIRST", 'B'}, {"SECOND", 'D'}};
#endif
constexpr std::size_t kCount = sizeof(kRecords) / sizeof(kRecords[0]);

#if defined(ORV_SIM_FAULT_MISALIGNED)
constexpr std::size_t kShift = 4;
#else
constexpr std::size_t kShift = 0;
#endif

alignas(16) unsigned char storage[kCount * sizeof(Item) + 16];

unsigned char* table() { return storage + kShift; }

}  // namespace

ORV_SIM_EXPORT int LibShGetItemSize(void) {
  orv::sim::log_call("GetItemSize");
#if defined(ORV_SIM_FAULT_BAD_SIZE)
  return static_cast<int>(sizeof(Item) == orv::kWindowsItemLayout.size
                              ? orv::kLinuxItemLayout.size
                              : orv::kWindowsItemLayout.size);
#else
  return static_cast<int>(sizeof(Item));
#endif
}

ORV_SIM_EXPORT int LibShOpen(void) {
  orv::sim::log_call("Open");
  std::memset(storage, 0, sizeof(storage));
  for (std::size_t i = 0; i < kCount; ++i) {
    unsigned char* record = table() + i * sizeof(Item);
    std::memcpy(record, kRecords[i].name, std::strlen(kRecords[i].name));
    record[offsetof(Item, type)] = static_cast<unsigned char>(kRecords[i].type);
  }
  return 0;
}

#if !defined(ORV_SIM_FAULT_NO_POINTER)
ORV_SIM_EXPORT void* LibShGetPointer(void) {
  orv::sim::log_call("GetPointer");
  return table();
}
#endif

ORV_SIM_EXPORT int LibShGetNumberOfItems(void) {
  orv::sim::log_call("GetNumberOfItems");
  return static_cast<int>(kCount);
}

ORV_SIM_EXPORT int LibShClose(void) {
  orv::sim::log_call("Close");
  return 0;
}
