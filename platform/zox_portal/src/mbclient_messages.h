// The messages between the mailbox client and its server. Each is one message of the pipe, and starts with
// its type and three bytes of padding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kandrel::mailbox {

enum class Type : uint8_t {
  kRequest = 0,
  kReply = 1,
  kWake = 2,
  kWrite = 3,
  kReadRequest = 4,
  kReadAnswer = 5,  // to the server
  kExit = 5,        // from it
  kSuspend = 6,     // the type byte alone; the server sends it back
};

struct Tag {
  Type type;
  std::array<uint8_t, 3> padding{};
};

// The argument words follow.
struct Request {
  Tag tag{Type::kRequest};
  uint32_t cookie;
  int32_t handle;
  uint32_t method;
};

struct Reply {
  Tag tag;
  uint32_t cookie;
  int32_t result;
  std::array<uint8_t, 256> data;
};

struct Wake {
  Tag tag;
  uint32_t address;
};

// The bytes follow.
struct Write {
  Tag tag;
  uint32_t length;
  uint32_t address;
};

struct ReadRequest {
  Tag tag;
  uint32_t length;
  uint32_t address;
  uint32_t cookie;
};

// The bytes follow.
struct ReadAnswer {
  Tag tag{Type::kReadAnswer};
  uint32_t cookie;
};

static_assert(offsetof(Request, cookie) == 4 && sizeof(Request) == 16 && sizeof(Reply) == 268 &&
              sizeof(Wake) == 8 && sizeof(Write) == 12 && sizeof(ReadRequest) == 16 &&
              sizeof(ReadAnswer) == 8);

}  // namespace kandrel::mailbox
