// Scripted stand-in for a device stream, for tests of the protocol layer and
// the engines. Header-only; only tests include it.
//
// The device side is a script of read items: byte runs that the host's reads
// consume in order, and injected failures that the next read returns. Every
// call is logged in order (writes with their bytes, reads with their length,
// time-out settings with their seconds). An optional responder runs after
// each successful write and may queue the device's answer to it.
#pragma once

#include "ITStream.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class FakeStream : public ITStream {
public:
    using Bytes = std::vector<uint8_t>;

    struct Event {
        enum Kind { Open, Close, Write, Read, Timeout } kind;
        Bytes data;           // Write: the bytes written
        unsigned length = 0;  // Read/Write: the length asked for
        int seconds = 0;      // Timeout
        unsigned result = 0;  // the code returned
    };

    // Queues bytes for the host to read.
    void QueueRead(const Bytes& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!bytes.empty())
            m_script.push_back(Item{bytes, 0, 0});
    }
    // The read that reaches this point of the script fails with code.
    // With partial > 0, that many bytes are delivered first (a short read).
    void QueueReadError(unsigned code, unsigned partial = 0)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script.push_back(Item{Bytes(), code == 0 ? 2u : code, partial});
    }
    // The next write fails with code.
    void FailNextWrite(unsigned code)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_writeFailures.push_back(code);
    }
    // Called (without the stream's lock held) after each successful write.
    void SetResponder(std::function<void(FakeStream&, const Bytes&)> responder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_responder = std::move(responder);
    }

    std::vector<Event> Events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<Bytes> Writes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Bytes> out;
        for (const auto& e : m_events)
            if (e.kind == Event::Write)
                out.push_back(e.data);
        return out;
    }
    std::vector<int> Timeouts() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<int> out;
        for (const auto& e : m_events)
            if (e.kind == Event::Timeout)
                out.push_back(e.seconds);
        return out;
    }
    // Compact trace of the calls, e.g. "T30 W32 R32".
    std::string Trace() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string s;
        for (const auto& e : m_events) {
            if (!s.empty())
                s += ' ';
            switch (e.kind) {
            case Event::Open:
                s += "O";
                break;
            case Event::Close:
                s += "C";
                break;
            case Event::Write:
                s += "W" + std::to_string(e.length);
                break;
            case Event::Read:
                s += "R" + std::to_string(e.length);
                break;
            case Event::Timeout:
                s += "T" + std::to_string(e.seconds);
                break;
            }
            if (e.result != 0)
                s += "!" + std::to_string(e.result);
        }
        return s;
    }
    size_t PendingReadBytes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const auto& it : m_script)
            n += it.bytes.size() - it.offset;
        return n;
    }
    int CurrentTimeout() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timeoutSeconds;
    }

    // ITStream
    unsigned int Open(tagDevice*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(Event{Event::Open, {}, 0, 0, 0});
        return 0;
    }
    unsigned int Close() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(Event{Event::Close, {}, 0, 0, 0});
        return 0;
    }
    // The connection was ended (Abort): every later read and write fails
    // with 1.
    void Abort() override { m_aborted.store(true); }
    bool Aborted() const { return m_aborted.load(); }

    unsigned int Read(char* buffer, unsigned int length, unsigned int* count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        unsigned got = 0;
        unsigned result = 0;
        if (m_aborted.load()) {
            if (count != nullptr)
                *count = 0;
            m_events.push_back(Event{Event::Read, {}, length, 0, 1});
            return 1;
        }
        while (got < length && !m_script.empty()) {
            Item& it = m_script.front();
            if (it.error != 0) {
                unsigned n = std::min(it.partial, length - got);
                memset(buffer + got, 0, n);
                got += n;
                result = it.error;
                m_script.pop_front();
                break;
            }
            size_t n = std::min<size_t>(length - got, it.bytes.size() - it.offset);
            memcpy(buffer + got, it.bytes.data() + it.offset, n);
            got += static_cast<unsigned>(n);
            it.offset += n;
            if (it.offset == it.bytes.size())
                m_script.pop_front();
        }
        // An exhausted script is a silent device: the read times out.
        if (result == 0 && got < length)
            result = 2;
        if (count != nullptr)
            *count = got;
        m_events.push_back(Event{Event::Read, {}, length, 0, result});
        return result;
    }
    unsigned int Write(char* buffer, unsigned int length, unsigned int* count) override
    {
        std::function<void(FakeStream&, const Bytes&)> responder;
        Bytes data(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + length);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            unsigned result = m_aborted.load() ? 1u : 0u;
            if (result == 0 && !m_writeFailures.empty()) {
                result = m_writeFailures.front();
                m_writeFailures.pop_front();
            }
            if (count != nullptr)
                *count = result == 0 ? length : 0;
            m_events.push_back(Event{Event::Write, data, length, 0, result});
            if (result != 0)
                return result;
            responder = m_responder;
        }
        if (responder)
            responder(*this, data);
        return 0;
    }
    unsigned int Read(char* buffer, unsigned int length) override
    {
        unsigned count = 0;
        unsigned r = Read(buffer, length, &count);
        if (r != 0)
            return r;
        return count == length ? 0 : 2;
    }
    unsigned int Write(char* buffer, unsigned int length) override
    {
        unsigned count = 0;
        unsigned r = Write(buffer, length, &count);
        if (r != 0)
            return r;
        return count == length ? 0 : 2;
    }
    unsigned int SetMFPTimeOut(int seconds) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timeoutSeconds = seconds;
        m_events.push_back(Event{Event::Timeout, {}, 0, seconds, 0});
        return 0;
    }

private:
    struct Item {
        Bytes bytes;
        unsigned error;
        unsigned partial;
        size_t offset = 0;
    };

    mutable std::mutex m_mutex;
    std::deque<Item> m_script;
    std::deque<unsigned> m_writeFailures;
    std::vector<Event> m_events;
    std::function<void(FakeStream&, const Bytes&)> m_responder;
    int m_timeoutSeconds = 120;
    std::atomic<bool> m_aborted{false};
};
