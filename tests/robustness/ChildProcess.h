// A program started by a test in a folder of its own, with a private home, XDG folders and the
// offscreen screen; its standard output can be read line by line.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace robustness {

class Child {
public:
    Child(const QString& program, const QStringList& arguments, const QString& folder,
          const QString& home) {
        std::vector<std::string> args = {program.toStdString()};
        for (const QString& a : arguments)
            args.push_back(QFile::encodeName(a).toStdString());
        std::vector<std::string> env;
        auto replaced = [](const std::string& entry) {
            for (const char* name : {"HOME=", "XDG_", "QT_QPA_PLATFORM=", "PATH="})
                if (entry.rfind(name, 0) == 0)
                    return true;
            return false;
        };
        for (char** e = environ; *e; ++e)
            if (!replaced(*e))
                env.emplace_back(*e);
        const std::string h = QFile::encodeName(home).toStdString();
        env.push_back("HOME=" + h);
        env.push_back("XDG_DATA_HOME=" + h + "/data");
        env.push_back("XDG_CONFIG_HOME=" + h + "/config");
        env.push_back("XDG_RUNTIME_DIR=" + h + "/runtime");
        // The start refreshes the desktop's MIME databases: stand-ins that do nothing.
        env.push_back("PATH=" + h + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
        env.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string dir = QFile::encodeName(folder).toStdString();

        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            if (::chdir(dir.c_str()) == 0)
                ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        if (out_ >= 0)
            ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits for a line of output that starts with prefix; false after timeout or at the end.
    bool WaitForLine(const QByteArray& prefix, std::chrono::milliseconds timeout) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            for (qsizetype nl; (nl = buffer_.indexOf('\n')) >= 0;) {
                const QByteArray line = buffer_.left(nl);
                consumed_ += buffer_.left(nl + 1);
                buffer_.remove(0, nl + 1);
                last_ = line;
                if (!prefix.isEmpty() && line.startsWith(prefix))
                    return true;
            }
            const qint64 left = timeout.count() - clock.elapsed();
            if (left <= 0)
                return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0)
                return false;
            buffer_.append(buf, n);
        }
    }

    // Only ever the process this object started.
    void Signal(int signal) const {
        if (pid_ > 0 && !reaped_)
            ::kill(pid_, signal);
    }
    bool Started() const { return pid_ > 0; }

    // Everything the process writes until it closes its output or timeout passes.
    QByteArray ReadAll(std::chrono::milliseconds timeout) {
        while (WaitForLine("\x01never", timeout)) {
        }
        QByteArray all = std::move(consumed_);
        all += buffer_;
        buffer_.clear();
        consumed_.clear();
        return all;
    }

    // The last line the process wrote, once it has ended.
    QByteArray LastLine() {
        WaitForLine({}, std::chrono::milliseconds(1000));
        return last_;
    }

    // The wait status.
    int Wait() {
        int status = 0;
        if (pid_ <= 0 || reaped_)
            return -1;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    QByteArray buffer_;
    QByteArray consumed_; // every whole line read so far, for ReadAll
    QByteArray last_;
};

// The folders Child gives a program as its home, and stand-ins for the tools that refresh the
// desktop's MIME databases at every start, which do nothing.
inline bool PrepareHome(const QString& path) {
    const QDir home(path);
    for (const char* sub : {"data", "config", "runtime", "bin"})
        if (!home.mkpath(QLatin1String(sub)))
            return false;
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const char* tool : {"update-mime-database", "update-desktop-database"}) {
        QFile stub(home.filePath(QStringLiteral("bin/")) + QLatin1String(tool));
        if (!stub.open(QIODevice::WriteOnly))
            return false;
        stub.write("#!/bin/sh\nexit 0\n");
        stub.close();
        stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return true;
}

} // namespace robustness
