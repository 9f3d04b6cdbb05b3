// SHA-1 (FIPS 180) of short texts, for the challenge proofs of the sister
// line's web services: a proof is the upper-case hex digest of
// "<challenge>:<secret>".
//   zmSha1      the 20-byte digest
//   zmSha1Hex   its 40-digit upper-case form as a new text
#pragma once

#include <cstddef>

constexpr size_t ZM_SHA1_LEN = 20;
// Texts of this length or longer are refused.
constexpr size_t ZM_SHA1_TEXT_MAX = 1024;

// 1 and the digest; 0 (nothing computed) for NULL or a text of
// ZM_SHA1_TEXT_MAX characters or more.
int zmSha1(const char *text, unsigned char digest[ZM_SHA1_LEN]);
// NULL where zmSha1 refuses the text or memory is out; freed with free().
char *zmSha1Hex(const char *text);
