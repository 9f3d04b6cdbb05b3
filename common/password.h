// The login password rule that the agent, its updaters and the update server
// share: the client id followed by the id reversed (2 x its length bytes),
// scrambled byte by byte with the password key (common/wirekey.h).
//   zmPasswordFromId     the password of a client id
//   zmKeyXor             the password key's XOR over bytes (its own inverse)
//   zmPasswordMatchesId  the server's check of a received password
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The password of a client id; with scramble XOR the password key.
std::vector<uint8_t> zmPasswordFromId(const std::string &id, int scramble);
// length + 1 zero-filled bytes: the first length bytes of data XOR the
// password key.
std::vector<uint8_t> zmKeyXor(const uint8_t *data, size_t length);
// 1 when len is 2 x the id's length and the bytes, unscrambled, are the id
// and the id reversed; an empty id matches nothing.
int zmPasswordMatchesId(const std::string &id, const uint8_t *pwd, size_t len);
