#ifndef VAZIVEDEREZIV_FUZZ_FAKE_PEER_H_
#define VAZIVEDEREZIV_FUZZ_FAKE_PEER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The in-process engine of the fuzz programs. The process's connection is
// handed one end of a fresh SOCK_SEQPACKET pair per input; a thread of the
// program answers on the other end. Every piece of a reply is one packet,
// and a packet is exactly what one recv of the connection returns, so an
// input decides every read boundary without any timing.

namespace vazfuzz {

// One reply as the reads that deliver it (each 1 to 8192 bytes).
typedef std::vector<std::string> Pieces;

// Cuts text into pieces whose lengths cycle through pattern (a length of 0,
// or an empty pattern, stands for 8192: the connection's read size).
Pieces cut(const std::string& text, const std::vector<uint8_t>& pattern);

// Reads a cut pattern from the front of data: one byte n (taken modulo
// 8), then n length bytes. Advances data and size past them.
std::vector<uint8_t> take_pattern(const uint8_t*& data, size_t& size);

// Whether the connection stops reading by itself once it has received text:
// a whole reply, bytes that are not HTTP, or more than the reply limit. The
// peer keeps the connection open after such a reply and ends it after any
// other, so that the connection never waits for its receive limit.
// A stream (stream set) reads a 200 reply to its end whatever its length.
bool ends_exchange(const std::string& text, bool stream = false);

// The scripted engine at the other end of Connection::Get() (or of a
// stream's own connection, which takes that socket over), for one input:
// it answers the connection's first request with replies[0], its second with
// replies[1], and so on; after the last reply, or after a reply that does
// not end the exchange, it ends the connection.
class ScriptedPeer {
 public:
  // stream: the operation reads its reply as a stream (see ends_exchange).
  explicit ScriptedPeer(const std::vector<Pieces>& replies, bool stream = false);
  // finish(), unless called before.
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Call after an operation returned: waits until the peer has queued all
  // it can of the reply it was writing (the rest stays unwritten once the
  // queue is full, as nobody reads it any more). Afterwards the idle
  // socket shows whatever bytes the operation left unread, exactly as an
  // engine's late bytes would.
  void settle();

  // Closes the connection's socket, waits until the peer is done, and
  // returns the number of requests the peer read on this connection.
  size_t finish();

 private:
  bool finished_ = false;
};

// Puts the fuzz programs' settings in force (once; every peer and profile
// step here does it first): a socket that names no engine (the peer hands
// the connection a socket of its own), a profile directory below the fuzz
// scratch folder, short time limits, and a reply limit small enough that
// inputs of a fuzzer's sizes reach it.
void use_fuzz_settings();

// Makes the fuzz copy's profile directory exist and empties it.
void reset_profile_directory();

}  // namespace vazfuzz

#endif  // VAZIVEDEREZIV_FUZZ_FAKE_PEER_H_
