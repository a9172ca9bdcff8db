// A fixed-capacity first-in first-out buffer for one reader and one writer,
// which may be on two threads. Each side owns one index and publishes it with
// a release store after its copy; the other side loads it with acquire, so it
// never sees elements not yet written nor reuses space still being read.
#pragma once

#include "native/NativeAbort.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <type_traits>

namespace kestrum {

template <typename T>
class RingBuffer {
    static_assert(std::is_trivially_copyable_v<T>, "RingBuffer holds plain values");

public:
    // Holds at most n elements; storage is n + 1 elements, one always empty.
    explicit RingBuffer(int n) : m_size(checkedSize(n)) {
        m_buffer = allocateOrAbort<T>(static_cast<std::size_t>(m_size), "RingBuffer");
    }
    virtual ~RingBuffer() { std::free(m_buffer); }

    RingBuffer(const RingBuffer &) = delete;
    RingBuffer &operator=(const RingBuffer &) = delete;

    int getReadSpace() const {
        return readable(m_reader.load(std::memory_order_acquire), m_writer.load(std::memory_order_acquire));
    }

    int getWriteSpace() const {
        return space(m_reader.load(std::memory_order_acquire), m_writer.load(std::memory_order_acquire));
    }

    // Reader side: copies up to n elements into dst; returns how many.
    int read(T *dst, int n) {
        const int reader = m_reader.load(std::memory_order_relaxed);
        const int available = readable(reader, m_writer.load(std::memory_order_acquire));
        if (n > available) {
            std::cerr << "WARNING: RingBuffer::read: " << n << " requested, only " << available << " available"
                      << std::endl;
            n = available;
        }
        if (n <= 0) return 0;
        const int here = m_size - reader;
        if (n > here) {
            copy(dst, m_buffer + reader, here);
            copy(dst + here, m_buffer, n - here);
        } else {
            copy(dst, m_buffer + reader, n);
        }
        m_reader.store(advance(reader, n), std::memory_order_release);
        return n;
    }

    // Writer side: stores up to n elements from src; returns how many.
    int write(const T *src, int n) {
        return put(n, "WARNING: RingBuffer::write: ", [src](T *to, int from, int count) { copy(to, src + from, count); });
    }

    // Writer side: stores up to n zero elements; returns how many.
    int zero(int n) {
        return put(n, "WARNING: RingBuffer::zero: ", [](T *to, int, int count) {
            for (int i = 0; i < count; ++i) to[i] = T();
        });
    }

private:
    static int checkedSize(int n) {
        if (n < 0 || n == INT_MAX) throw std::length_error("RingBuffer: capacity out of range");
        return n + 1;
    }

    int readable(int reader, int writer) const {
        if (writer > reader) return writer - reader;
        if (writer < reader) return writer - reader + m_size;
        return 0;
    }

    int space(int reader, int writer) const {
        int s = reader - writer - 1;
        return s < 0 ? s + m_size : s;
    }

    int advance(int index, int n) const {
        index += n;
        while (index >= m_size) index -= m_size;
        return index;
    }

    static void copy(T *to, const T *from, int count) {
        if (count > 0) std::memcpy(to, from, static_cast<std::size_t>(count) * sizeof(T));
    }

    // Stores n elements produced by fill(destination, first source index,
    // count) at the writer index, wrapping at the end of storage.
    template <typename Fill>
    int put(int n, const char *warning, Fill fill) {
        const int writer = m_writer.load(std::memory_order_relaxed);
        const int room = space(m_reader.load(std::memory_order_acquire), writer);
        if (n > room) {
            std::cerr << warning << n << " requested, only room for " << room << std::endl;
            n = room;
        }
        if (n <= 0) return 0;
        const int here = m_size - writer;
        if (n > here) {
            fill(m_buffer + writer, 0, here);
            fill(m_buffer, here, n - here);
        } else {
            fill(m_buffer + writer, 0, n);
        }
        m_writer.store(advance(writer, n), std::memory_order_release);
        return n;
    }

    T *m_buffer = nullptr;
    std::atomic<int> m_writer{0};
    std::atomic<int> m_reader{0};
    const int m_size;
};

}  // namespace kestrum
