/*
 * Compresses a byte stream into one raw DEFLATE stream by cutting the input into chunks, each
 * compressed on a worker thread by its own zlib stream primed with the 32 KiB before it.
 * ParallelDeflate reads chunks into a fixed pool of Job slots and submits each one once the next
 * read shows whether it was the last. It writes outputs strictly in submission order, blocking on
 * the oldest job only when no slot is free. Workers shares a queue of Job pointers and each job's
 * done flag under one mutex. When no threads run, Submit compresses in the caller's thread.
 */
#include "catalogue/ParallelDeflate.h"

#include "catalogue/ShelvariumData.h"
#include "catalogue/Termination.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <zlib.h>

namespace shelvarium {

namespace {

constexpr std::size_t kWindow = 32 * 1024; // DEFLATE's distance limit: all a chunk can refer to
// Negative window bits select raw deflate: no zlib header or checksum trailer, so the chunks'
// outputs can be concatenated.
constexpr int kRawDeflate = -15;

// A slot reused for many chunks. A worker sets done and error under the Workers mutex, and the
// main thread reads them only through Done and Wait.
struct Job {
    std::vector<unsigned char> input; // the dictionary, then the chunk
    std::size_t dictionary = 0;
    bool last = false;
    std::vector<unsigned char> output;
    bool done = false;
    std::exception_ptr error;
};

class Compressor {
public:
    explicit Compressor(int level) {
        if (deflateInit2(&zs_, level, Z_DEFLATED, kRawDeflate, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw CatalogueError("Cannot start the compressor.");
    }
    ~Compressor() { deflateEnd(&zs_); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // The reset drops everything from the previous chunk, so the only history a chunk sees is its
    // explicit dictionary; its output therefore depends on the input alone, not on which worker
    // ran it.
    void Run(Job& job) {
        if (deflateReset(&zs_) != Z_OK ||
            (job.dictionary > 0 && deflateSetDictionary(&zs_, job.input.data(),
                                                        static_cast<uInt>(job.dictionary)) != Z_OK))
            throw CatalogueError("Compression failed.");
        const std::size_t size = job.input.size() - job.dictionary;
        // Room for the worst case and the flush marker; grown below should zlib still need more.
        job.output.resize(deflateBound(&zs_, size) + 16);
        zs_.next_in = job.input.data() + job.dictionary;
        zs_.avail_in = static_cast<uInt>(size);
        zs_.next_out = job.output.data();
        zs_.avail_out = static_cast<uInt>(job.output.size());
        const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            const int rc = deflate(&zs_, flush);
            if (rc == Z_STREAM_ERROR)
                throw CatalogueError("Compression failed.");
            // A sync flush is complete only when deflate has taken all input and still had output
            // space left; with avail_out at 0 it may have more flush bytes to give, so the buffer
            // grows and the loop runs again.
            if (job.last ? rc == Z_STREAM_END : zs_.avail_in == 0 && zs_.avail_out > 0)
                break;
            // Doubling keeps the bytes already written and points zlib just past them.
            const std::size_t used = job.output.size() - zs_.avail_out;
            job.output.resize(job.output.size() * 2);
            zs_.next_out = job.output.data() + used;
            zs_.avail_out = static_cast<uInt>(job.output.size() - used);
        }
        // Trims the buffer to what deflate produced.
        job.output.resize(job.output.size() - zs_.avail_out);
    }

private:
    z_stream zs_{};
};

// Compresses submitted jobs on its threads, or at once in the caller's thread when it has none.
class Workers {
public:
    // With a count of 0 or 1 no thread starts and every job runs inline in Submit. If starting a
    // thread throws partway, the threads already running serve the queue; if none started, the
    // inline path is used.
    Workers(unsigned count, int level) : level_(level) {
        if (count <= 1)
            return;
        try {
            for (unsigned i = 0; i < count; ++i)
                threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // No more threads to be had: those that started do the work.
        }
    }
    ~Workers() {
        {
            const std::lock_guard lock(mutex_);
            // Setting stop_ under the mutex means a worker that has just checked its predicate
            // cannot miss the notification and sleep forever.
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void Submit(Job& job) {
        // Slots are reused, so the flags from the slot's previous chunk must be cleared before it
        // is queued.
        job.done = false;
        job.error = nullptr;
        if (threads_.empty()) {
            Compress(inline_, job);
            job.done = true;
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(&job);
        }
        wake_.notify_one();
    }

    bool Done(const Job& job) {
        // Without threads only the caller touches the job, so no lock is needed.
        if (threads_.empty())
            return job.done;
        const std::lock_guard lock(mutex_);
        return job.done;
    }

    void Wait(const Job& job) {
        if (threads_.empty())
            return;
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wakeups and against notifications meant for other
        // jobs.
        finished_.wait(lock, [&] { return job.done; });
    }

private:
    // Each thread builds its own Compressor on first use, so no z_stream is shared. A failure of
    // deflateInit2 or of Run is stored in the job and rethrown when that job is written.
    void Compress(std::optional<Compressor>& compressor, Job& job) {
        try {
            if (!compressor)
                compressor.emplace(level_);
            compressor->Run(job);
        } catch (...) {
            job.error = std::current_exception();
        }
    }

    void Work() {
        std::optional<Compressor> compressor;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_)
                return; // abandoned: whatever is still queued is never written
            Job& job = *queue_.front();
            queue_.pop_front();
            // The lock is released during compression so other workers can take jobs and the main
            // thread can poll.
            lock.unlock();
            Compress(compressor, job);
            lock.lock();
            // done is set under the lock only after output is complete, so a reader that sees it
            // true also sees the whole output.
            job.done = true;
            finished_.notify_all();
        }
    }

    const int level_;
    std::optional<Compressor> inline_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::deque<Job*> queue_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Fills job's chunk from read, up to size bytes; true when the input ended meanwhile.
bool Fill(Job& job, std::size_t size, const std::function<std::size_t(void*, std::size_t)>& read) {
    // Data goes after the dictionary. Short reads are retried until size bytes arrive; only a read
    // of 0 counts as the end.
    const std::size_t start = job.dictionary;
    job.input.resize(start + size);
    std::size_t filled = 0;
    bool ended = false;
    while (filled < size) {
        const std::size_t n = read(job.input.data() + start + filled, size - filled);
        if (n == 0) {
            ended = true;
            break;
        }
        filled += n;
    }
    job.input.resize(start + filled);
    return ended;
}

} // namespace

void ParallelDeflate(const std::function<std::size_t(void*, std::size_t)>& read,
                     const std::function<void(const void*, std::size_t)>& write,
                     const DeflateOptions& options) {
    unsigned threads = options.threads;
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t chunkSize = std::max<std::size_t>(options.chunkSize, 1);

    // Chunks being compressed, plus the one held until the next shows whether it was the last,
    // plus the one being read. Declared before the workers, which point into them.
    std::vector<Job> slots(2 * std::size_t(threads) + 2);
    std::vector<Job*> idle;
    for (Job& job : slots)
        idle.push_back(&job);
    Workers workers(threads, options.level);
    std::deque<Job*> submitted; // in input order

    // Waits for the oldest job, rethrows its error, writes its output and returns its slot to the
    // pool. Because only the front is ever written, the stream keeps input order.
    auto writeOldest = [&] {
        Job& job = *submitted.front();
        workers.Wait(job);
        if (job.error)
            std::rethrow_exception(job.error);
        write(job.output.data(), job.output.size());
        submitted.pop_front();
        idle.push_back(&job);
    };
    auto submit = [&](Job& job, bool last) {
        job.last = last;
        submitted.push_back(&job);
        workers.Submit(job);
    };

    Job* held = nullptr; // read, not yet known whether the last
    for (;;) {
        ThrowIfTerminationRequested();
        // Writes finished jobs from the front without blocking; it stops at the first job still
        // running, even if later ones are done.
        while (!submitted.empty() && workers.Done(*submitted.front()))
            writeOldest();
        if (idle.empty()) {
            // Every slot is in use, so the loop blocks on the oldest job to free one.
            writeOldest();
            continue;
        }
        Job& next = *idle.back();
        idle.pop_back();
        next.input.clear();
        next.dictionary = 0;
        if (held) {
            // The dictionary is the last up to 32 KiB of the held slot's whole input, which may
            // reach into its own dictionary when the chunk is short. For example, with 10000-byte
            // chunks and a held input of 32768 + 10000 bytes, copying starts at offset 10000. The
            // held slot is not yet submitted, so no worker reads it meanwhile.
            const std::size_t from = held->input.size() - std::min(kWindow, held->input.size());
            next.input.assign(held->input.begin() + static_cast<std::ptrdiff_t>(from),
                              held->input.end());
            next.dictionary = next.input.size();
        }
        const bool ended = Fill(next, chunkSize, read);
        if (next.input.size() == next.dictionary) { // nothing more: the held chunk was the last
            if (held) {
                submit(*held, true);
                // The unused slot goes back to the pool.
                idle.push_back(&next);
            } else {
                // With a dictionary of 0 and no data, Z_FINISH yields just an empty final block.
                submit(next, true); // no input at all: an empty final block
            }
            break;
        }
        // A chunk followed by more data is known not to be the last, so it gets a sync flush.
        if (held)
            submit(*held, false);
        held = &next;
        // The input ended after some new bytes, so this chunk is final and is submitted at once
        // instead of being held.
        if (ended) {
            submit(next, true);
            break;
        }
    }
    // Drains the remaining jobs in order; any stored error is thrown from here.
    while (!submitted.empty())
        writeOldest();
}

} // namespace shelvarium
