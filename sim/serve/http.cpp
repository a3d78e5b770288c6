// The HTTP layer under the browser view's server; see http.h.
#include "sim/serve/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <thread>

namespace sim::serve {

namespace {

using Clock = std::chrono::steady_clock;

thread_local bool t_close_after = false;

// Waits until `sock` is ready for `events` or `deadline` passes.
bool wait_ready(int sock, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{sock, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
        if (n > 0) return true;  // ready, or hung up / failed: the next call says which
        if (n < 0 && errno != EINTR) return false;
        if (n == 0 && Clock::now() >= deadline) return false;
    }
}

void address_of(int sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    auto* sa = reinterpret_cast<sockaddr*>(&a);
    if ((peer ? ::getpeername(sock, sa, &len) : ::getsockname(sock, sa, &len)) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    ip = text;
}

// One connection as the library reads and writes it: reads end at the
// request's deadline, writes at kWriteTime each.
class Connection final : public httplib::Stream {
public:
    explicit Connection(int sock) : sock_(sock) {}
    void deadline(Clock::time_point d) { deadline_ = d; }
    bool buffered() const { return pos_ < len_; }

    bool is_readable() const override { return buffered() || wait_ready(sock_, POLLIN, deadline_); }
    bool is_writable() const override {
        return wait_ready(sock_, POLLOUT, Clock::now() + HttpServer::kWriteTime);
    }
    ssize_t read(char* ptr, size_t size) override {
        if (!buffered()) {
            if (!wait_ready(sock_, POLLIN, deadline_)) return -1;
            ssize_t n = 0;
            do {
                n = ::recv(sock_, buffer_, sizeof buffer_, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            pos_ = 0;
            len_ = static_cast<size_t>(n);
        }
        const size_t n = std::min(size, len_ - pos_);
        std::memcpy(ptr, buffer_ + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n = 0;
        do {
            n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_of(sock_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_of(sock_, false, ip, port);
    }
    socket_t socket() const override { return sock_; }

private:
    int sock_;
    Clock::time_point deadline_{};
    char buffer_[4096] = {};
    size_t pos_ = 0, len_ = 0;
};

// Threads on demand: one starts when a task comes and none is free, up to
// kMaxThreads (then tasks wait their turn); each ends after kThreadIdle
// without a task.
class Threads final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(mutex_);
        reap(lock);
        tasks_.push_back(std::move(fn));
        // Free threads that have not yet taken a waiting task are spoken for.
        if (tasks_.size() <= free_ || threads_.size() >= HttpServer::kMaxThreads) {
            more_.notify_one();
            return;
        }
        threads_.emplace_back();
        auto self = std::prev(threads_.end());
        ++free_;  // free from now (it takes a waiting task first)
        self->thread = std::thread([this, self] { work(self); });
    }

    void shutdown() override {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        more_.notify_all();
        lock.unlock();
        for (Worker& w : threads_) w.thread.join();
        threads_.clear();
    }

private:
    struct Worker {
        std::thread thread;
        bool done = false;
    };

    void work(std::list<Worker>::iterator self) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!tasks_.empty()) {
                auto fn = std::move(tasks_.front());
                tasks_.pop_front();
                --free_;
                lock.unlock();
                fn();
                lock.lock();
                ++free_;
                continue;
            }
            if (stopping_) break;
            // Woken for a task, for stopping, or idle too long: the loop sees which.
            if (more_.wait_for(lock, HttpServer::kThreadIdle) == std::cv_status::timeout && idle()) break;
        }
        --free_;
        self->done = true;
    }

    bool idle() const { return tasks_.empty() && !stopping_; }

    // Joins the threads that have ended (each has left work() or is about to).
    void reap(std::unique_lock<std::mutex>& lock) {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (!it->done || stopping_) {
                ++it;
                continue;
            }
            std::thread t = std::move(it->thread);
            it = threads_.erase(it);
            lock.unlock();
            t.join();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable more_;
    std::deque<std::function<void()>> tasks_;
    std::list<Worker> threads_;
    size_t free_ = 0;
    bool stopping_ = false;
};

}  // namespace

HttpServer::HttpServer() {
    new_task_queue = [] { return new Threads; };
    // What the answers' Keep-Alive header promises: this loop keeps it.
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kKeepAlive).count());
    set_keep_alive_max_count(kRequestsPerConnection);
}

void HttpServer::widen_backlog() {
    // Listening again on a listening socket sets its queue length anew.
    const socket_t sock = svr_sock_;
    if (sock != INVALID_SOCKET) ::listen(sock, kBacklog);
}

void HttpServer::close_after_answer() { t_close_after = true; }

void HttpServer::stop_now() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const socket_t s : open_) ::shutdown(s, SHUT_RDWR);
    }
    stop();
}

bool HttpServer::process_and_close_socket(socket_t sock) {
    {
        const std::lock_guard lock(mutex_);
        if (!stopping_) open_.insert(sock);
    }
    bool ok = false;
    {
        Connection conn(sock);
        for (size_t left = kRequestsPerConnection; left > 0; --left) {
            if (!conn.buffered() && !wait_ready(sock, POLLIN, Clock::now() + kKeepAlive)) break;
            {
                const std::lock_guard lock(mutex_);
                if (stopping_) break;
            }
            conn.deadline(Clock::now() + kRequestTime);
            t_close_after = false;
            bool closed = false;
            ok = process_request(conn, left == 1, closed, nullptr);
            if (!ok || closed || t_close_after) break;
        }
    }
    {
        const std::lock_guard lock(mutex_);
        open_.erase(sock);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace sim::serve
