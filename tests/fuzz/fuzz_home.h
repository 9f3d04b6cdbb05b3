// For fuzz targets whose parsers read or write below the agent home: one
// private home and platform root per process, removed when it ends, so that
// no input reaches a file outside them.
//   zmFuzzHome       the home, made and set (zmHomeSet) on the first call
//   zmFuzzWrite/Read whole files below it
//   zmFuzzAgentHome  the home with folders, the fake clock (the writers'
//                    pauses cost nothing), logging off, the spool ready
//   zmFuzzConverse   an input fed into a socket while a server serves its
//                    other end; what the server wrote back
//   zmFuzzServe      the same with the input written before the server runs
//                    on the caller's thread: no hand-over between threads
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

const std::string &zmFuzzHome();
// rel is relative to the home; folders are made as needed.
void zmFuzzWrite(const std::string &rel, const void *data, size_t size);
// "" when the file is missing.
std::string zmFuzzRead(const std::string &rel);
// The home with the given folders made, on the fake clock, logging off and
// the data-point queues ready; the home's path.
const std::string &zmFuzzAgentHome(std::initializer_list<const char *> folders);
// Writes data into peer (then shuts its sending side) and reads peer to its
// end on two threads (made once, kept for the next inputs) while serve runs;
// peer stays open for the caller.
std::vector<uint8_t> zmFuzzConverse(int peer, const uint8_t *data, size_t size,
                                    const std::function<void()> &serve);
// The input goes whole into peer, whose sending side is then shut, before
// serve runs on this thread; the replies are read after it, from socket
// buffers made as large as the system lets (server is the other end). A
// reply stream that outgrows them is drained meanwhile by a thread that
// looks every few milliseconds, so a talkative input is slow, never stuck.
// An input that does not fit goes through zmFuzzConverse. A server that
// polls for data still to come never meets that wait here: such a server
// (the update server's slot) keeps zmFuzzConverse.
std::vector<uint8_t> zmFuzzServe(int peer, int server, const uint8_t *data, size_t size,
                                 const std::function<void()> &serve);
