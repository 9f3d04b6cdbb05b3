// Threads as the programs make them (CreateThread with its handle dropped):
// started at once, never joined, ended with the process.
//   zmCreateThread   false when the system made no thread (address space,
//                    memory or the thread limit spent), with its reason in
//                    *err; the caller logs it and goes on without the thread
#pragma once

#include <functional>
#include <string>

bool zmCreateThread(std::function<void()> body, std::string *err);
