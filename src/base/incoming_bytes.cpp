/*
 * Carries one announced transfer from a receiving thread to a consuming one through a bounded
 * queue under a single lock. push() adds chunks and next() waits for and removes them, while
 * complete() and cut() end the transfer. A callback parked by a full queue is moved out under the
 * lock and run after it is released.
 */
#include "base/incoming_bytes.h"

#include <utility>

namespace vossel {

ByteChannel::Taken ByteChannel::push(std::span<const std::uint8_t> chunk,
                                     std::function<void()> room) {
  std::lock_guard guard(lock_);
  if (abandoned_ || ended_) return Taken::unwanted;
  // pushed_ never exceeds announced_, so this subtraction cannot wrap. With 10 announced and 8
  // pushed, a chunk of 3 fails because only 2 remain.
  if (chunk.size() > announced_ - pushed_) {
    end_locked("the call sent more bytes than its table announced");
    return Taken::unwanted;
  }
  pushed_ += chunk.size();
  queued_bytes_ += chunk.size();
  queued_.emplace_back(chunk.begin(), chunk.end());
  changed_.notify_all();
  if (queued_bytes_ < kMostQueuedBytes) return Taken::queued;
  room_ = std::move(room);
  return Taken::queued_full;
}

void ByteChannel::complete() {
  std::lock_guard guard(lock_);
  // The first ending stands: a failure recorded earlier is not replaced by a late complete().
  if (ended_) return;
  if (pushed_ != announced_) {
    end_locked("the call sent " + std::to_string(pushed_) + " of the " +
               std::to_string(announced_) + " bytes that its table announced");
    return;
  }
  end_locked(std::nullopt);
}

void ByteChannel::cut(std::string why) {
  std::lock_guard guard(lock_);
  if (!ended_) end_locked(std::move(why));
}

void ByteChannel::end_locked(std::optional<std::string> failure) {
  ended_ = true;
  failure_ = std::move(failure);
  // What a failed transfer queued is never read: the command only learns that it failed.
  if (failure_) {
    queued_.clear();
    queued_bytes_ = 0;
  }
  changed_.notify_all();
}

Result<std::vector<std::uint8_t>> ByteChannel::next() {
  std::function<void()> room;
  Result<std::vector<std::uint8_t>> chunk = std::vector<std::uint8_t>();
  {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return !queued_.empty() || ended_; });
    if (failure_) return fail(*failure_);
    // Reached only once the channel has ended without failure and the queue is drained, so the
    // empty chunk means the end.
    if (queued_.empty()) return chunk;
    chunk = std::move(queued_.front());
    queued_.pop_front();
    queued_bytes_ -= chunk->size();
    if (room_ && queued_bytes_ <= kMostQueuedBytes / 2) room = std::exchange(room_, nullptr);
  }
  // Outside the lock: the road may push again at once.
  if (room) room();
  return chunk;
}

void ByteChannel::abandon() {
  std::function<void()> room;
  {
    std::lock_guard guard(lock_);
    abandoned_ = true;
    queued_.clear();
    queued_bytes_ = 0;
    room = std::exchange(room_, nullptr);
  }
  if (room) room();
}

}  // namespace vossel
