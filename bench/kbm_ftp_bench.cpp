// FTP delivery of kbm on loopback against pyftpdlib: one large file beside `curl -T`, and many
// small files beside a plain libcurl loop that does the same protocol work (a new connection
// per file, 1024-byte blocks, missing folders created) without a window. kbm runs a whole
// backup run with its real progress window (offscreen) as the run's progress.
//
//   kbm_ftp_bench [large-file-MB (200)] [small-files (2000)] [runs (5)]
//
// Each pair runs alternately, runs times; the table rows give min and median of each side and
// of the ratio.

#include "bench/table_row.h"
#include "kbm/backup_log.h"
#include "kbm/backup_run.h"
#include "kbm/kbm_backup_dlg.h"
#include "platform/clock.h"
#include "platform/settings_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// pyftpdlib on 127.0.0.1 serving `root`, killed at the end.
class FtpServer {
public:
    explicit FtpServer(const fs::path& root) : log_((root.parent_path() / "server.log").string()) {
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QString::fromStdString(log_));
        process_.start("/usr/bin/python3",
                       {"-m", "pyftpdlib", "-i", "127.0.0.1", "-p", "0", "-w", "-d",
                        QString::fromStdString(root.string()), "-u", "bench", "-P", "bench"});
        static const QRegularExpression ready("starting FTP server on [^:]+:(\\d+)");
        QElapsedTimer timer;
        timer.start();
        while (port_ == 0 && timer.elapsed() < 15000 && !process_.waitForFinished(50)) {
            QFile file(QString::fromStdString(log_));
            if (file.open(QIODevice::ReadOnly)) {
                const auto match = ready.match(QString::fromUtf8(file.readAll()));
                if (match.hasMatch())
                    port_ = match.captured(1).toInt();
            }
        }
    }
    ~FtpServer() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    int port() const { return port_; }

private:
    std::string log_;
    QProcess process_;
    int port_ = 0;
};

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

std::size_t readBlock(char* buffer, std::size_t size, std::size_t count, void* data) {
    auto& in = *static_cast<std::ifstream*>(data);
    in.read(buffer, static_cast<std::streamsize>(std::min<std::size_t>(size * count, 1024)));
    return static_cast<std::size_t>(in.gcount());
}

// The reference client: one handle, a fresh connection per file, the folders walked and
// created the way curl does by default, 1024-byte blocks, nothing shown.
double referenceLoop(int port, const std::vector<fs::path>& files, const std::string& below) {
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_USERNAME, "bench");
    curl_easy_setopt(h, CURLOPT_PASSWORD, "bench");
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS,
                     static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &readBlock);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    const auto start = Steady::now();
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string url =
            "ftp://127.0.0.1:" + std::to_string(port) + "/" + below + file.string().substr(1);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_READDATA, &in);
        if (curl_easy_perform(h) != CURLE_OK)
            std::fprintf(stderr, "reference: %s failed\n", file.c_str());
    }
    return secondsSince(start);
}

// One kbm run that sends the include entry to the server, with the window as its progress.
double kbmRun(const fs::path& work, int port, const BackupEntry& entry) {
    RunConfig config;
    config.workingFolder = work;
    config.dataFolder = work / "data";
    fs::remove_all(config.dataFolder);
    config.settings.destinationIsFolder = 0;
    config.settings.host = "127.0.0.1";
    config.settings.port = port;
    config.settings.user = "bench";
    config.settings.password = "bench";
    config.settings.passive = 1;
    config.include = {entry};
    SystemClock clock;
    CKbmBackupDlg window(work, config.dataFolder, IniSettingsStore(work / "none.conf"), clock);
    window.runTimer().stop();
    window.show();
    BackupLog log(work, clock);
    const auto start = Steady::now();
    BackupRun(config, clock, log, window).perform();
    return secondsSince(start);
}

void writeFile(const fs::path& path, std::size_t size, char fill) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::string chunk(1 << 20, fill);
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

int run(int largeMb, int smallCount, int runs) {
    char pattern[] = "/tmp/kbm_ftp_bench.XXXXXX";
    if (!::mkdtemp(pattern))
        return 2;
    const fs::path root(pattern);
    const fs::path remote = root / "remote";
    const fs::path work = root / "work";
    fs::create_directories(remote);
    fs::create_directories(work);
    FtpServer server(remote);
    if (server.port() == 0) {
        std::fprintf(stderr, "pyftpdlib did not start\n");
        return 2;
    }
    std::fprintf(stderr, "machine: %u cores; server pyftpdlib on 127.0.0.1:%d\n",
                 std::thread::hardware_concurrency(), server.port());

    const fs::path large = root / "src" / "large" / "large.bin";
    writeFile(large, static_cast<std::size_t>(largeMb) << 20, 'L');
    const std::string url =
        "ftp://bench:bench@127.0.0.1:" + std::to_string(server.port()) + "/curl/large.bin";
    std::vector<double> curlLarge, kbmLarge;
    for (int i = 0; i < runs; ++i) {
        const auto start = Steady::now();
        const int rc = std::system(
            ("curl -s -S --ftp-create-dirs -T '" + large.string() + "' " + url).c_str());
        curlLarge.push_back(secondsSince(start));
        if (rc != 0)
            std::fprintf(stderr, "curl -T failed\n");
        fs::remove_all(remote / "curl");
        kbmLarge.push_back(kbmRun(work, server.port(), {large.string(), 2, 1}));
        if (fs::file_size(remote / "backup" / large.relative_path()) != fs::file_size(large))
            std::fprintf(stderr, "kbm: the large file did not arrive whole\n");
        fs::remove_all(remote / "backup");
    }
    bench::printRow("FTP: one " + std::to_string(largeMb) + " MB file", "kbm", kbmLarge, "curl -T",
                    curlLarge, "s");

    std::vector<fs::path> files;
    const fs::path small = root / "src" / "small";
    for (int i = 0; i < smallCount; ++i) {
        files.push_back(small / ("folder" + std::to_string(i % 10)) /
                        ("f" + std::to_string(i) + ".txt"));
        writeFile(files.back(), 2048, 'S');
    }
    std::vector<double> loopSmall, kbmSmall;
    for (int i = 0; i < runs; ++i) {
        loopSmall.push_back(referenceLoop(server.port(), files, "ref/"));
        fs::remove_all(remote / "ref");
        kbmSmall.push_back(kbmRun(work, server.port(), {small.string(), 2, 0}));
        std::size_t arrived = 0;
        for (const auto& f : fs::recursive_directory_iterator(remote / "backup"))
            arrived += f.is_regular_file() ? 1 : 0;
        if (arrived != files.size())
            std::fprintf(stderr, "kbm: %zu of %zu small files arrived\n", arrived, files.size());
        fs::remove_all(remote / "backup");
    }
    bench::printRow("FTP: " + std::to_string(smallCount) + " small files", "kbm", kbmSmall,
                    "libcurl loop", loopSmall, "s");
    fs::remove_all(root);
    return 0;
}

} // namespace
} // namespace kestrun

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int largeMb = argc > 1 ? std::atoi(argv[1]) : 200;
    const int smallCount = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const int rc = kestrun::run(largeMb, smallCount, runs);
    curl_global_cleanup();
    return rc;
}
