#pragma once
// Bytes that arrive while the command that takes them already runs: the road that receives them
// hands them over chunk by chunk, and the command writes each one away as it comes, so that no
// call's bytes are ever held whole. The road and the command run on different threads. The road
// never waits on the command: once kMostQueuedBytes wait, it stops reading until it is told that
// there is room again, which slows the sender rather than filling memory.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace vossel {

// What the road and the command share. Thread-safe.
class ByteChannel {
 public:
  // How many received bytes may wait for the command at most.
  static constexpr std::size_t kMostQueuedBytes = std::size_t{8} << 20;

  explicit ByteChannel(std::uint64_t announced) : announced_(announced) {}

  std::uint64_t announced() const { return announced_; }

  enum class Taken {
    queued,
    // Queued, and the queue is now full: the road reads no more until `room` is called.
    queued_full,
    // The command reads no more (it has answered, or gone); the road drops what still comes.
    unwanted,
  };
  // The road's side. Queues a copy of the chunk. More bytes than announced end the channel with
  // the failure that the command then reads. `room` is kept only when the queue is full, and is
  // called once, on the command's thread, when half of the queue has been read or the command
  // reads no more.
  Taken push(std::span<const std::uint8_t> chunk, std::function<void()> room);
  // Every byte has arrived. Fewer than announced end the channel with a failure.
  void complete();
  // The transfer was cut before its end; `why` is what the command reads.
  void cut(std::string why);

  // The command's side. The next chunk; an empty one once every announced byte has been read;
  // a failure when the transfer was cut or did not hold the announced count.
  Result<std::vector<std::uint8_t>> next();
  // The command reads no more: whatever is queued is dropped and the road stops waiting.
  void abandon();

 private:
  void end_locked(std::optional<std::string> failure);

  const std::uint64_t announced_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> queued_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t pushed_ = 0;
  bool ended_ = false;
  std::optional<std::string> failure_;
  bool abandoned_ = false;
  std::function<void()> room_;
};

// The command's end of a channel. When the last copy goes, with the invocation that carried it,
// the channel is abandoned, so the road never waits for a reader that will not come.
class IncomingBytes {
 public:
  explicit IncomingBytes(std::shared_ptr<ByteChannel> channel) : channel_(std::move(channel)) {}
  IncomingBytes(const IncomingBytes&) = delete;
  IncomingBytes& operator=(const IncomingBytes&) = delete;
  ~IncomingBytes() { channel_->abandon(); }

  std::uint64_t announced() const { return channel_->announced(); }
  Result<std::vector<std::uint8_t>> next() { return channel_->next(); }

 private:
  std::shared_ptr<ByteChannel> channel_;
};

}  // namespace vossel
