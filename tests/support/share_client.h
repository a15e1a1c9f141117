#pragma once

#include <curl/curl.h>

#include <QLineEdit>
#include <QString>
#include <string>

#include "app/share_server.h"
#include "ui/share_window.h"

namespace gridlark::test {

// The share's answer to `query` ("?d=json") on 127.0.0.1:`port`, or "(failed)".
inline std::string fetchShare(int port, const std::string& query) {
    const auto append = [](char* data, std::size_t size, std::size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
    };
    std::string body;
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/gridlark" + query;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result == CURLE_OK ? body : "(failed)";
}

// A port free a moment ago (0 when none could be had).
inline int freePort() {
    app::ShareServer probe;
    if (!probe.start("127.0.0.1", 0).empty()) return 0;
    return probe.port();
}

// Starts the window's share on a free port, trying again when another process took the port
// first; the port, or 0 when the share did not start.
inline int startShare(ui::ShareWindow& share) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int port = freePort();
        share.portEdit()->setText(QString::number(port));
        share.toggle();
        if (share.running()) return port;
    }
    return 0;
}

}  // namespace gridlark::test
