/*
 * Runs HTTPS requests on one thread around a curl multi handle. `send` prepares a Transfer on the
 * caller's thread and posts `begin` to the loop in `run`, which drives curl and settles the
 * promise through `finish`. Other threads reach the loop only through posted_, under mutex_;
 * running_ and stopping_ belong to the loop's thread and need no lock.
 */
#include "platform/linux/curl_http.h"

#include <cmath>
#include <thread>

#include <curl/curl.h>
#include <pthread.h>

#include "base/text.h"

namespace wendrel::platform {
namespace {

using Code = UrlError::Code;

long wholeMilliseconds(Seconds duration) {
    // Rounded up because curl reads 0 as no limit or as its own default: 0.2 ms becomes 1, not 0.
    return std::lround(std::ceil(milliseconds(duration)));
}

Code classify(CURLcode result, long systemError) {
    switch (result) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return Code::badURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        // curl has one code for every failed connection; only errno tells a missing network from
        // an unreachable host.
        return systemError == ENETUNREACH || systemError == ENETDOWN ? Code::notConnectedToInternet
                                                                     : Code::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return Code::timedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_PEER_FAILED_VERIFICATION: return Code::secureConnectionFailed;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return Code::networkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY: return Code::badServerResponse;
    // Writing fails only when `receive` refuses more.
    case CURLE_WRITE_ERROR: return Code::dataLengthExceedsMaximum;
    default: return Code::unknown;
    }
}

// One request. Once it has been handed to the client's thread, only that thread touches it.
class Transfer {
public:
    // Throws if anything is refused, so a bad request fails in `send` before it reaches the loop.
    // requestTimeout limits connecting, and also how long the transfer may stall below one byte a
    // second; resourceTimeout limits the whole.
    Transfer(HttpRequest request, const std::string& authorities) : request_(std::move(request)) {
        if (!easy_) throw UrlError(Code::unknown);
        for (const auto& [name, value] : request_.headers) addHeader(name + ": " + value);
        set(CURLOPT_HTTPHEADER, headers_.get());
        set(CURLOPT_URL, request_.url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "https");
        set(CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
        // Clearing the directory as well leaves the given file as the only source of authorities.
        if (!authorities.empty()) {
            set(CURLOPT_CAINFO, authorities.c_str());
            set(CURLOPT_CAPATH, nullptr);
        }
        // curl does not copy the body but reads it from request_ during the transfer. The explicit
        // size lets it contain zero bytes.
        if (request_.method == HttpRequest::Method::post) {
            set(CURLOPT_POSTFIELDSIZE, static_cast<long>(request_.body.size()));
            set(CURLOPT_POSTFIELDS, request_.body.data());
        }
        set(CURLOPT_CONNECTTIMEOUT_MS, wholeMilliseconds(request_.requestTimeout));
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, std::lround(std::ceil(request_.requestTimeout.count())));
        set(CURLOPT_TIMEOUT_MS, wholeMilliseconds(request_.resourceTimeout));
        set(CURLOPT_NOSIGNAL, 1L);
        // An abandoned request must not hold up the others while its name look-up runs out.
        set(CURLOPT_QUICK_EXIT, 1L);
        set(CURLOPT_WRITEFUNCTION, &Transfer::receive);
        set(CURLOPT_WRITEDATA, this);
    }

    CURL* handle() const { return easy_.get(); }
    const Promise<HttpResponse>& response() const { return response_; }

    void finish(CURLcode result) {
        if (result == CURLE_OK) {
            // Any status counts as an answer, so a 404 resolves the promise too. The body is moved
            // out, so this can happen only once.
            response_.resolve({static_cast<int>(number(CURLINFO_RESPONSE_CODE)), std::move(body_)});
            return;
        }
        const Code code = classify(result, number(CURLINFO_OS_ERRNO));
        const bool tooLong = code == Code::dataLengthExceedsMaximum;
        response_.reject(UrlError(code, tooLong ? "The answer is too long." : curl_easy_strerror(result)));
    }

private:
    template <class Value>
    void set(CURLoption option, Value value) {
        if (curl_easy_setopt(handle(), option, value) != CURLE_OK) throw UrlError(Code::badURL);
    }

    // `which` must name an item that curl stores as a long, since it writes through this pointer.
    long number(CURLINFO which) const {
        long value = 0;
        curl_easy_getinfo(handle(), which, &value);
        return value;
    }

    void addHeader(const std::string& line) {
        if (!isHeaderText(line)) throw UrlError(Code::badURL);
        curl_slist* longer = curl_slist_append(headers_.get(), line.c_str());
        if (longer == nullptr) throw UrlError(Code::unknown);
        // Appending to an existing list returns the same head. Resetting to it would free the list
        // that is still in use.
        if (!headers_) headers_.reset(longer);
    }

    static std::size_t receive(char* data, std::size_t, std::size_t count, void* context) {
        auto& self = *static_cast<Transfer*>(context);
        // Subtracting avoids an overflow, and cannot wrap as body_ never exceeds the maximum. With
        // a limit of 100 and 90 bytes held, 10 more are taken and 11 refused.
        if (count > self.request_.maximumBodySize - self.body_.size()) return CURL_WRITEFUNC_ERROR;
        self.body_.append(data, count);
        return count;
    }

    HttpRequest request_;
    std::string body_;
    Promise<HttpResponse> response_;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_{nullptr, curl_slist_free_all};
    // Declared after the request and the headers, so that it is destroyed before the data it
    // points to.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_{curl_easy_init(), curl_easy_cleanup};
};

CURLM* makeMulti() {
    // Initialised once for the process, even with several threads; a failure is remembered, and
    // each later client throws as well.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM* multi = initialised == CURLE_OK ? curl_multi_init() : nullptr;
    if (multi == nullptr) throw UrlError(Code::unknown, "The HTTP library could not be started.");
    return multi;
}

class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(std::string authorities) : authorities_(std::move(authorities)) {
        ::pthread_setname_np(thread_.native_handle(), "http");
    }

    ~CurlHttpClient() override {
        // Set by the loop itself, between two rounds, which then removes the transfers still
        // running.
        post([this] { stopping_ = true; });
        thread_.join();
    }

    Task<HttpResponse> send(HttpRequest request) override {
        auto transfer = std::make_shared<Transfer>(std::move(request), authorities_);
        const Promise<HttpResponse> response = transfer->response();
        post([this, transfer] { begin(transfer); });
        // Runs when the coroutine ends or is dropped. After an answer, `end` finds no entry and
        // does nothing; otherwise it stops the transfer. The posted pointer keeps the handle valid
        // until then.
        const Handle abandon([this, transfer = std::move(transfer)]() mutable {
            post([this, transfer = std::move(transfer)] { end(transfer->handle()); });
        });
        co_return co_await response;
    }

private:
    void post(Work work) {
        const std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
        // This curl function may be called from another thread. If the loop is not sleeping yet,
        // its next poll returns at once.
        curl_multi_wakeup(multi_.get());
    }

    void begin(const std::shared_ptr<Transfer>& transfer) {
        if (curl_multi_add_handle(multi_.get(), transfer->handle()) != CURLM_OK) {
            return transfer->finish(CURLE_FAILED_INIT);
        }
        running_.emplace(transfer->handle(), transfer);
    }

    void end(CURL* handle) {
        // The extracted entry keeps the Transfer alive until its handle has left the multi handle,
        // which must happen before the handle is cleaned up.
        if (const auto entry = running_.extract(handle)) curl_multi_remove_handle(multi_.get(), handle);
    }

    void run() {
        constexpr int longestSleepMilliseconds = 3'600'000;
        while (!stopping_) {
            curl_multi_poll(multi_.get(), nullptr, 0, longestSleepMilliseconds, nullptr);
            // Taken out under the lock but run without it, so work may itself post.
            for (const Work& work : takePosted()) work();
            int count = 0;
            curl_multi_perform(multi_.get(), &count);
            while (const CURLMsg* message = curl_multi_info_read(multi_.get(), &count)) {
                // `finish` comes first, because `end` may destroy the Transfer.
                running_.at(message->easy_handle)->finish(message->data.result);
                end(message->easy_handle);
            }
        }
        while (!running_.empty()) end(running_.begin()->first);
    }

    std::vector<Work> takePosted() {
        const std::lock_guard lock(mutex_);
        return std::exchange(posted_, {});
    }

    const std::string authorities_;
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_{makeMulti(), curl_multi_cleanup};
    std::mutex mutex_;
    std::vector<Work> posted_;
    std::map<CURL*, std::shared_ptr<Transfer>> running_;
    bool stopping_ = false;
    // Declared last, as the thread starts at once and uses the members above.
    std::thread thread_{[this] { run(); }};
};

}  // namespace

std::unique_ptr<HttpClient> makeCurlHttpClient(const Path& authorities) {
    return std::make_unique<CurlHttpClient>(authorities.empty() ? environmentValue("SSL_CERT_FILE")
                                                                : authorities.string());
}

}  // namespace wendrel::platform
