/*
 * Fetches an HTTPS address with libcurl into a string or a new file. fetch_text and fetch_to_file
 * set up a Sink, and perform runs one blocking transfer whose blocks on_data feeds into it. The
 * Sink also records why a transfer was aborted, since libcurl only sees a short write, and perform
 * turns that into a TransferError.
 */
#include "desktop/plugins/updater/transfer.hpp"

#include <cstdio>
#include <mutex>

#include <curl/curl.h>

#include "desktop/plugins/updater/feed.hpp"
#include "platform/close_on_exec.hpp"
#include "platform/private_file.hpp"

namespace desktop::plugins::updater {

namespace {

// Global set-up must come before the first handle; call_once lets transfers on several threads
// share it.
void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one transfer. Either text or file must be set, as on_data uses file whenever text is
// null; neither is owned.
struct Sink {
    std::string* text = nullptr;
    platform::OutputFile* file = nullptr;
    std::uint64_t written = 0;
    std::uint64_t max_bytes = 0;
    bool too_large = false;
    bool write_failed = false;
    bool started = false;
    CURL* curl = nullptr;
    const TransferProgress* progress = nullptr;

    // Reports the start once, at the first block, because the length is known only after the
    // headers. A length of -1 means the server gave none.
    void start() {
        if (started) return;
        started = true;
        if (!progress || !progress->started) return;
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        progress->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                      : std::nullopt);
    }
};

// Returning anything but n makes libcurl abort the transfer; the flags tell perform why.
size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    sink->start();
    // Counts bytes received, as the announced length may be absent. With a limit of 100 and 90
    // written, a block of 10 passes and one of 11 aborts before it is stored.
    if (sink->written + n > sink->max_bytes) {
        sink->too_large = true;
        return 0;
    }
    if (sink->text) {
        sink->text->append(data, n);
    } else if (sink->file->write(std::string_view(data, n))) {
        sink->write_failed = true;
        return 0;
    }
    sink->written += n;
    if (sink->progress && sink->progress->chunk) sink->progress->chunk(n);
    return n;
}

// libcurl opens its sockets without close-on-exec; a program started during a
// transfer must not inherit one.
curl_socket_t open_close_on_exec(void*, curlsocktype, curl_sockaddr* address) {
    return platform::open_socket_close_on_exec(address->family, address->socktype, address->protocol);
}

rt::Result<void, TransferError> perform(const std::string& url, const TransferLimits& limits, Sink& sink) {
    if (!is_https_url(url)) return TransferError{"Only HTTPS addresses are allowed: " + url};
    ensure_curl();
    CURL* curl = curl_easy_init();
    if (!curl) return TransferError{"The HTTPS client could not be started."};
    sink.curl = curl;
    sink.max_bytes = limits.max_bytes;
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_close_on_exec);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // is_https_url saw only the first address; this holds redirects to HTTPS as well.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Without this the body of a 404 answer would be stored as if it were the download.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Transfers run off the main thread, where libcurl must not use signals for its timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(limits.total_timeout.count()));
    // Less than one byte per second for stall_timeout ends the transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Kinetrope-Desktop-Updater");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(curl);
    // Covers an empty body, for which on_data never ran, and needs the handle, so it comes before
    // the clean-up.
    if (rc == CURLE_OK) sink.start();
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK) return {};
    // The Sink's flags go first, because libcurl reports both aborts as the same write error.
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) return TransferError{"The download is larger than allowed."};
    if (sink.write_failed) return TransferError{"The download could not be saved."};
    return TransferError{error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc))};
}

}  // namespace

rt::Result<std::string, TransferError> fetch_text(const std::string& url, const TransferLimits& limits) {
    std::string body;
    Sink sink;
    sink.text = &body;
    if (auto done = perform(url, limits, sink); !done) return std::move(done).error();
    return body;
}

rt::Result<void, TransferError> fetch_to_file(const std::string& url, const std::filesystem::path& destination,
                                              const TransferLimits& limits, const TransferProgress& progress) {
    auto file = platform::OutputFile::create(destination, 0600);
    if (!file) return TransferError{"The download could not be saved."};
    Sink sink;
    sink.file = &*file;
    sink.progress = &progress;
    auto done = perform(url, limits, sink);
    // Closing can reveal a late write error. close() stands first so that it runs after a failed
    // transfer too, whose own error is then kept.
    if (file->close() && done) done = TransferError{"The download could not be saved."};
    if (!done) (void)platform::remove_file(destination);
    return done;
}

}  // namespace desktop::plugins::updater
