// RcvMail against a scripted POP3 server: the exact dialogue, faults, bounds.
#include "tests/maillib/FakeMailClock.h"
#include "tests/maillib/FakePop3Server.h"
#include "maillib/MailLibInternal.h"
#include "tests/maillib/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

const std::string kUser = "u@example.jp";

std::string Mail(int i, const std::string& body = "body\r\n")
{
    return "From: sender" + std::to_string(i) + "@example.com\r\nSubject: mail " + std::to_string(i) +
           "\r\nDate: Tue, 05 Mar 2024 09:15:00 +0900\r\n\r\n" + body;
}

QStringList Q(const std::vector<std::string>& v)
{
    QStringList out;
    for (const auto& s : v) out << QString::fromStdString(s);
    return out;
}

} // namespace

class TestPop3Fake : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        clock_ = std::make_unique<FakeMailClock>();
        maillib::internal::Limits l;
        l.connect = 1000ms;
        l.total = 1500ms;
        l.backoffBase = 150ms;
        l.backoffMax = 500ms;
        l.sizeCap = 64 * 1024;
        l.truncatedBodyLines = 3;
        StartFresh(l, dir_);
    }

    void firstCheckThenSteadyState()
    {
        FakePop3Server s;
        s.setMails({{"uid-a", Mail(1)}, {"uid-b", Mail(2)}});
        QVERIFY(s.start());
        auto refs = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(refs);
        QCOMPARE(refs->size(), size_t(2));
        // Newest first.
        QCOMPARE(Q(s.lastTranscript()), QStringList({"CAPA", "USER u@example.jp", "PASS secret", "UIDL", "LIST",
                                                     "TOP 2 1000000", "TOP 1 1000000", "QUIT"}));
        QCOMPARE(FileBytes((*refs)[0]), Mail(2));
        QCOMPARE(FileBytes((*refs)[1]), Mail(1));
        for (const auto& r : *refs)
            QVERIFY(QFile::remove(QString::fromStdString(r))); // what the program does after reading

        // Unchanged mailbox: the count and the last id only, and the files are there again.
        auto again = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(again);
        QCOMPARE(*again, *refs);
        QCOMPARE(Q(s.lastTranscript()),
                 QStringList({"CAPA", "USER u@example.jp", "PASS secret", "STAT", "UIDL 2", "QUIT"}));
        QCOMPARE(FileBytes((*again)[0]), Mail(2));

        // One mail gone, one new: only the new one is fetched; the gone one leaves the cache.
        s.setMails({{"uid-b", Mail(2)}, {"uid-c", Mail(3)}});
        auto third = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(third);
        QCOMPARE(third->size(), size_t(2));
        QCOMPARE(Q(s.lastTranscript()), QStringList({"CAPA", "USER u@example.jp", "PASS secret", "STAT", "UIDL 2",
                                                     "UIDL", "LIST", "TOP 2 1000000", "QUIT"}));
        QCOMPARE(FileBytes((*third)[0]), Mail(3));
        QCOMPARE(FileBytes((*third)[1]), Mail(2));
        QCOMPARE(maillib::internal::StatsFor(Plain(s), kUser).cachedMails, size_t(2));
    }

    void faults_data()
    {
        QTest::addColumn<QString>("form"); // "plain" or "stls"
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("transcript");
        QTest::addColumn<bool>("timesOut"); // else it ends on the fault itself, at once

        const QStringList login{"CAPA", "USER u@example.jp", "PASS secret"};
        QTest::newRow("-ERR at greeting") << "plain"
                                          << "greeting" << QStringList() << false;
        QTest::newRow("-ERR at login") << "plain"
                                       << "login" << login << false;
        QTest::newRow("drop inside a TOP reply")
            << "plain"
            << "drop" << (login + QStringList{"UIDL", "LIST", "TOP 2 1000000"}) << false;
        QTest::newRow("UIDL reply without terminator") << "plain"
                                                       << "unterminated" << (login + QStringList{"UIDL"}) << true;
        QTest::newRow("never answers") << "plain"
                                       << "silent" << QStringList() << true;
        QTest::newRow("no STLS offered") << "stls"
                                         << "nostls" << QStringList{"CAPA"} << false;
        QTest::newRow("STLS refused") << "stls"
                                      << "stlsrefused" << QStringList{"CAPA", "STLS"} << false;
        QTest::newRow("reply injected after STLS") << "stls"
                                                   << "inject" << QStringList{"CAPA", "STLS"} << false;
    }

    void faults()
    {
        QFETCH(QString, form);
        QFETCH(QString, fault);
        QFETCH(QStringList, transcript);
        QFETCH(bool, timesOut);
        // A real socket times out in real time: short bounds where waiting is the point.
        if (timesOut) ShortenTimeBounds();

        FakePop3Server s;
        s.setMails({{"uid-a", Mail(1)}, {"uid-b", Mail(2)}});
        if (fault == "greeting") s.greeting = "-ERR go away";
        if (fault == "login") s.password = "other";
        if (fault == "silent") s.silent = true;
        if (form == "stls" && fault != "nostls") s.capabilities.push_back("STLS");
        s.hook = [fault](const std::string& cmd, int) -> std::optional<FakeReply> {
            if (fault == "drop" && cmd.rfind("TOP", 0) == 0)
                return FakeReply{"+OK\r\nFrom: a@b\r\nSubject: half", true};
            if (fault == "unterminated" && cmd == "UIDL") return FakeReply{"+OK\r\n1 uid-a\r\n", false, true};
            if (fault == "stlsrefused" && cmd == "STLS") return FakeReply{"-ERR not now\r\n"};
            if (fault == "inject" && cmd == "STLS") return FakeReply{"+OK Begin TLS\r\n+OK injected\r\n"};
            return std::nullopt;
        };
        QVERIFY(s.start());
        std::string server = form == "plain" ? Plain(s) : "127.0.0.1:" + std::to_string(s.port());

        StderrCapture err;
        maillib::AccountStatus status;
        std::string user = kUser, password = "secret", mode = "SAVEALL", folder = dir_.path().toStdString();
        auto refs = maillib::RcvMail(server, user, password, mode, folder, status);
        std::string log = err.text();
        QVERIFY(!refs);
        QCOMPARE(status.kind == maillib::AccountStatus::Kind::TimedOut, timesOut);
        QCOMPARE(FilesIn(dir_.path()), QStringList()); // nothing half-written, no temporary left
        QStringList got = s.connections() ? Q(s.transcripts().front()) : QStringList();
        got.removeAll("QUIT");
        got.removeAll("<binary>");
        QCOMPARE(got, transcript);
        // One line naming the server, never the password.
        QCOMPARE(std::count(log.begin(), log.end(), '\n'), 1L);
        QVERIFY2(log.find("127.0.0.1:" + std::to_string(s.port())) != std::string::npos, log.c_str());
        QVERIFY2(log.find("secret") == std::string::npos, log.c_str());
    }

    void statusOfEachOutcome_data()
    {
        using K = maillib::AccountStatus::Kind;
        QTest::addColumn<QString>("form"); // "plain", "stls", "tls" (to a server that speaks no TLS), "none"
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("hasList");
        QTest::addColumn<QString>("textHas");

        QTest::newRow("ok") << "plain"
                            << "" << int(K::Ok) << true << "2 mail(s)";
        QTest::newRow("not configured") << "none"
                                        << "" << int(K::NotConfigured) << false << "";
        QTest::newRow("wrong password") << "plain"
                                        << "login" << int(K::LoginRefused) << false << "login refused";
        QTest::newRow("refusal echoing the password with a C1 escape")
            << "plain"
            << "echo" << int(K::LoginRefused) << false << "bad password ****";
        QTest::newRow("nobody listening") << "plain"
                                          << "closedport" << int(K::CannotConnect) << false << "";
        QTest::newRow("no TLS at a TLS address") << "tls"
                                                 << "" << int(K::CannotConnect) << false << "";
        QTest::newRow("never answers") << "plain"
                                       << "silent" << int(K::TimedOut) << false << "timed out";
        QTest::newRow("-ERR greeting") << "plain"
                                       << "greeting" << int(K::ServerError) << false << "go away";
        QTest::newRow("drop inside a reply") << "plain"
                                             << "drop" << int(K::ServerError) << false << "closed";
        QTest::newRow("no STLS offered") << "stls"
                                         << "nostls" << int(K::NoStls) << false << "STLS";
        QTest::newRow("STLS refused") << "stls"
                                      << "stlsrefused" << int(K::NoStls) << false << "the server refused STLS";
        QTest::newRow("LOGIN-DELAY refusal") << "plain"
                                             << "delayrefusal" << int(K::Waiting) << false << "LOGIN-DELAY";
        QTest::newRow("user name with a line break") << "plain"
                                                     << "crlfuser" << int(K::LoginRefused) << false << "line break";
        QTest::newRow("user and password in the address")
            << "plain"
            << "userinfo" << int(K::CannotConnect) << false << "user and password do not belong in the server address";
    }

    void statusOfEachOutcome()
    {
        QFETCH(QString, form);
        QFETCH(QString, fault);
        QFETCH(int, kind);
        QFETCH(bool, hasList);
        QFETCH(QString, textHas);

        FakePop3Server s;
        s.setMails({{"uid-a", Mail(1)}, {"uid-b", Mail(2)}});
        if (fault == "greeting") s.greeting = "-ERR go away";
        if (fault == "login") s.password = "other";
        if (fault == "silent") {
            s.silent = true;
            ShortenTimeBounds();
        }
        if (form == "stls" && fault != "nostls") s.capabilities.push_back("STLS");
        s.hook = [fault](const std::string& cmd, int) -> std::optional<FakeReply> {
            if (fault == "drop" && cmd.rfind("TOP", 0) == 0)
                return FakeReply{"+OK\r\nFrom: a@b\r\nSubject: half", true};
            if (fault == "stlsrefused" && cmd == "STLS") return FakeReply{"-ERR not now\r\n"};
            if (fault == "echo" && cmd.rfind("PASS", 0) == 0)
                return FakeReply{"-ERR \xc2\x9b"
                                 "31m bad password " +
                                 cmd.substr(5) + "\x1b[0m\r\n"};
            if (fault == "delayrefusal" && cmd.rfind("PASS", 0) == 0) return FakeReply{"-ERR [LOGIN-DELAY] wait\r\n"};
            return std::nullopt;
        };
        QVERIFY(s.start());
        int port = s.port();
        if (fault == "closedport") s.stop(); // nothing listens there any more
        std::string server = form == "plain"  ? Plain(s)
                             : form == "stls" ? "127.0.0.1:" + std::to_string(port)
                             : form == "tls"  ? "pop3s://127.0.0.1:" + std::to_string(port)
                                              : "";
        if (fault == "userinfo") server = "pop3s://u:secret@127.0.0.1:" + std::to_string(port);
        std::string user = fault == "crlfuser" ? "u\r\nDELE 1" : kUser;

        StderrCapture err;
        std::string mode = "SAVEALL", folder = dir_.path().toStdString(), password = "secret";
        maillib::AccountStatus status;
        const auto before = std::chrono::system_clock::now();
        auto refs = maillib::RcvMail(server, user, password, mode, folder, status);
        QCOMPARE(int(status.kind), kind);
        QCOMPARE(bool(refs), hasList);
        QVERIFY2(status.text.find(textHas.toStdString()) != std::string::npos, status.text.c_str());
        QVERIFY2(status.text.find("secret") == std::string::npos, status.text.c_str());
        for (unsigned char c : status.text) QVERIFY2(c >= 0x20 && c != 0x7F, status.text.c_str());
        QVERIFY2(status.text.find("\xc2\x9b") == std::string::npos, status.text.c_str());
        const std::string log = err.text();
        QVERIFY2(log.find("secret") == std::string::npos, log.c_str());
        if (status.kind == maillib::AccountStatus::Kind::Waiting) {
            // No figure from the server: the fallback of a minute.
            QVERIFY(status.waitUntil >= before + 59s);
            QVERIFY(status.waitUntil <= std::chrono::system_clock::now() + 61s);
        }
        // The old form says the same about the list.
        maillib::internal::ResetState();
        QCOMPARE(bool(Receive(server, user, "secret", dir_.path())), hasList);
    }

    void waitingWhileBackingOff()
    {
        using K = maillib::AccountStatus::Kind;
        FakePop3Server s;
        s.password = "other";
        QVERIFY(s.start());
        StderrCapture err;
        std::string server = Plain(s), user = kUser, password = "secret", mode = "SAVEALL",
                    folder = dir_.path().toStdString();
        maillib::AccountStatus status;
        QVERIFY(!maillib::RcvMail(server, user, password, mode, folder, status));
        QCOMPARE(status.kind, K::LoginRefused);
        const auto failedAt = std::chrono::system_clock::now();
        QVERIFY(!maillib::RcvMail(server, user, password, mode, folder, status));
        QCOMPARE(status.kind, K::Waiting);
        QVERIFY2(status.text.find("login refused") != std::string::npos, status.text.c_str());
        // The back-off of this test is 150 ms.
        QVERIFY(status.waitUntil > failedAt - 1s && status.waitUntil <= failedAt + 150ms);
        QCOMPARE(s.connections(), 1);
    }

    void loginDelayWithScopeWord()
    {
        FakePop3Server s;
        s.capabilities.push_back("LOGIN-DELAY 900 USER");
        s.setMails({{"a", Mail(1)}});
        QVERIFY(s.start());
        auto refs = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(refs);
        QVERIFY(QFile::remove(QString::fromStdString((*refs)[0])));
        auto again = Receive(Plain(s), kUser, "secret", dir_.path());
        QCOMPARE(s.connections(), 1); // the server's pause is kept
        QVERIFY(again);
        QCOMPARE(FileBytes((*again)[0]), Mail(1));
    }

    void refusedTopSkipsOnlyThatMail_data()
    {
        QTest::addColumn<QStringList>("refused"); // TOP n of these n are refused
        QTest::addColumn<QString>("capability");  // one more in CAPA
        QTest::addColumn<QStringList>("first");   // the first check's connections
        QTest::addColumn<int>("placed");          // mails placed by the first check
        const QString login = "CAPA | USER u@example.jp | PASS secret | ";
        // curl ends the session at a refusal; one more login lets the mails after it come now.
        QTest::newRow("one refused: one more login")
            << QStringList{"4"} << ""
            << QStringList{login + "UIDL | LIST | TOP 5 1000000 | TOP 4 1000000 | QUIT",
                           login + "TOP 3 1000000 | TOP 2 1000000 | TOP 1 1000000 | QUIT"}
            << 4;
        QTest::newRow("the oldest refused: no login after it")
            << QStringList{"1"} << ""
            << QStringList{login + "UIDL | LIST | TOP 5 1000000 | TOP 4 1000000 | TOP 3 1000000 | TOP 2 1000000 | "
                                   "TOP 1 1000000 | QUIT"}
            << 4;
        QTest::newRow("no new login while the server asks for a pause")
            << QStringList{"4"} << "LOGIN-DELAY 60"
            << QStringList{login + "UIDL | LIST | TOP 5 1000000 | TOP 4 1000000 | QUIT"} << 1;
        QTest::newRow("three more logins at most")
            << QStringList{"5", "4", "3", "2"} << ""
            << QStringList{login + "UIDL | LIST | TOP 5 1000000 | QUIT", login + "TOP 4 1000000 | QUIT",
                           login + "TOP 3 1000000 | QUIT", login + "TOP 2 1000000 | QUIT"}
            << 0;
    }

    void refusedTopSkipsOnlyThatMail()
    {
        QFETCH(QStringList, refused);
        QFETCH(QString, capability);
        QFETCH(QStringList, first);
        QFETCH(int, placed);
        FakePop3Server s;
        if (!capability.isEmpty()) s.capabilities.push_back(capability.toStdString());
        std::vector<FakeMail> mails;
        for (int i = 1; i <= 5; ++i) mails.push_back({"uid-" + std::to_string(i), Mail(i)});
        s.setMails(mails);
        s.hook = [refused](const std::string& cmd, int) -> std::optional<FakeReply> {
            for (const QString& n : refused)
                if (cmd.rfind("TOP " + n.toStdString() + " ", 0) == 0) return FakeReply{"-ERR message is locked\r\n"};
            return std::nullopt;
        };
        QVERIFY(s.start());
        StderrCapture err;
        auto refs = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(refs);
        QCOMPARE(refs->size(), size_t(placed));
        QCOMPARE(FilesIn(dir_.path()).size(), qsizetype(placed));
        QStringList got;
        for (const auto& t : s.transcripts()) got << Q(t).join(" | ");
        QCOMPARE(got, first);
        for (const auto& r : *refs) QFile::remove(QString::fromStdString(r));
        // The server gives them at last.
        clock_->Advance(61s);
        s.hook = nullptr;
        auto last = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(last);
        QCOMPARE(last->size(), size_t(5));
        for (int i = 0; i < 5; ++i) QCOMPARE(FileBytes((*last)[size_t(i)]), Mail(5 - i));
        // Each refused mail said once.
        const std::string log = err.text();
        QCOMPARE(std::count(log.begin(), log.end(), '\n'), long(refused.size()));
        QVERIFY2(log.find("message " + refused.front().toStdString() + " skipped") != std::string::npos, log.c_str());
    }

    void refusedMailIsAskedForLast()
    {
        FakePop3Server s;
        s.setMails({{"a", Mail(1)}, {"b", Mail(2)}});
        s.hook = [](const std::string& cmd, int) -> std::optional<FakeReply> {
            if (cmd.rfind("TOP 2 ", 0) == 0) return FakeReply{"-ERR message is locked\r\n"};
            return std::nullopt;
        };
        QVERIFY(s.start());
        StderrCapture err;
        QVERIFY(Receive(Plain(s), kUser, "secret", dir_.path()));
        s.setMails({{"a", Mail(1)}, {"b", Mail(2)}, {"c", Mail(3)}});
        for (int check = 0; check < 2; ++check) {
            auto again = Receive(Plain(s), kUser, "secret", dir_.path());
            QVERIFY(again);
            QCOMPARE(again->size(), size_t(2));
            QCOMPARE(FileBytes((*again)[0]), Mail(3));
            QCOMPARE(FileBytes((*again)[1]), Mail(1));
        }
        QCOMPARE(Q(s.transcripts()[2]), QStringList({"CAPA", "USER u@example.jp", "PASS secret", "STAT", "UIDL", "LIST",
                                                     "TOP 3 1000000", "TOP 2 1000000", "QUIT"}));
        QCOMPARE(Q(s.lastTranscript()), QStringList({"CAPA", "USER u@example.jp", "PASS secret", "STAT", "UIDL 3",
                                                     "LIST", "TOP 2 1000000", "QUIT"}));
        const std::string log = err.text();
        QCOMPARE(std::count(log.begin(), log.end(), '\n'), 1L);
    }

    void uidlEntryForAMissingMessageIsSkipped()
    {
        FakePop3Server s;
        s.setMails({{"a", Mail(1)}, {"b", Mail(2)}});
        s.hook = [](const std::string& cmd, int) -> std::optional<FakeReply> {
            if (cmd == "UIDL") return FakeReply{"+OK\r\n1 a\r\n7 ghost\r\n2 b\r\n.\r\n"};
            return std::nullopt;
        };
        QVERIFY(s.start());
        StderrCapture err;
        for (int check = 0; check < 2; ++check) {
            auto refs = Receive(Plain(s), kUser, "secret", dir_.path());
            QVERIFY(refs);
            QCOMPARE(refs->size(), size_t(2));
            QCOMPARE(FileBytes((*refs)[0]), Mail(2));
        }
        QCOMPARE(Q(s.transcripts()[0]), QStringList({"CAPA", "USER u@example.jp", "PASS secret", "UIDL", "LIST",
                                                     "TOP 2 1000000", "TOP 1 1000000", "QUIT"}));
        QCOMPARE(Q(s.transcripts()[1]),
                 QStringList({"CAPA", "USER u@example.jp", "PASS secret", "UIDL", "LIST", "QUIT"}));
        const std::string log = err.text();
        QCOMPARE(std::count(log.begin(), log.end(), '\n'), 1L);
        QVERIFY2(log.find("message 7 skipped") != std::string::npos, log.c_str());
    }

    void manySkippedMailsAreOneLine()
    {
        FakePop3Server s;
        s.setMails({{"a", Mail(1)}});
        s.hook = [](const std::string& cmd, int) -> std::optional<FakeReply> {
            if (cmd == "UIDL") {
                std::string r = "+OK\r\n1 a\r\n";
                for (int i = 2; i <= 50; ++i) r += std::to_string(i) + " ghost" + std::to_string(i) + "\r\n";
                return FakeReply{r + ".\r\n"};
            }
            return std::nullopt;
        };
        QVERIFY(s.start());
        StderrCapture err;
        QVERIFY(Receive(Plain(s), kUser, "secret", dir_.path()));
        QVERIFY(Receive(Plain(s), kUser, "secret", dir_.path()));
        const std::string log = err.text();
        QCOMPARE(std::count(log.begin(), log.end(), '\n'), 1L);
        QVERIFY2(log.find("49 mails skipped") != std::string::npos, log.c_str());
    }

    void topOverTheCapIsNotReadFurther()
    {
        // The server ignores TOP's line count and sends 20 MB; the cap is 64 KiB.
        const std::string head = "From: flood@example.com\r\nSubject: flood\r\n\r\n";
        std::string body;
        while (body.size() < 20u * 1024 * 1024) body += std::string(998, 'z') + "\r\n";
        FakePop3Server s;
        s.setMails({{"small", Mail(1)}, {"big", head + body}});
        s.hook = [&](const std::string& cmd, int) -> std::optional<FakeReply> {
            if (cmd.rfind("TOP 2 ", 0) == 0) return FakeReply{"+OK\r\n" + head + body + ".\r\n"};
            return std::nullopt;
        };
        QVERIFY(s.start());
        auto refs = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(refs);
        QCOMPARE(refs->size(), size_t(1));
        QCOMPARE(FileBytes((*refs)[0]), (head + body).substr(0, 64 * 1024));
        // Dropped at the cap: no QUIT, no other mail asked for, and far from all of it sent.
        QCOMPARE(Q(s.lastTranscript()),
                 QStringList({"CAPA", "USER u@example.jp", "PASS secret", "UIDL", "LIST", "TOP 2 3"}));
        QVERIFY2(s.bytesSent() < 8 * 1024 * 1024, qPrintable(QString::number(s.bytesSent())));
        QVERIFY(QFile::remove(QString::fromStdString((*refs)[0])));

        // Next time the big one comes from the cache, and the rest is fetched.
        auto again = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(again);
        QCOMPARE(again->size(), size_t(2));
        QCOMPARE(FileBytes((*again)[0]), (head + body).substr(0, 64 * 1024));
        QCOMPARE(FileBytes((*again)[1]), Mail(1));
        QCOMPARE(Q(s.lastTranscript()), QStringList({"CAPA", "USER u@example.jp", "PASS secret", "STAT", "UIDL 2",
                                                     "LIST", "TOP 1 1000000", "QUIT"}));
    }

    void floodOverTheCacheBudgetDoesNotBlockTheOthers()
    {
        // The part read is over the cache budget, so it is fetched again each time: after the
        // other mails, which it would otherwise keep out for good.
        maillib::internal::Limits l = maillib::internal::GetLimits();
        l.cacheBudget = 16 * 1024;
        maillib::internal::SetLimits(l);
        const std::string head = "Subject: flood\r\n\r\n";
        const std::string body(1024 * 1024, 'z');
        FakePop3Server s;
        s.setMails({{"small", Mail(1)}, {"big", head + body}});
        s.hook = [&](const std::string& cmd, int) -> std::optional<FakeReply> {
            if (cmd.rfind("TOP 2 ", 0) == 0) return FakeReply{"+OK\r\n" + head + body + "\r\n.\r\n"};
            return std::nullopt;
        };
        QVERIFY(s.start());
        auto refs = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(refs);
        QCOMPARE(refs->size(), size_t(1));
        auto again = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(again);
        QCOMPARE(again->size(), size_t(2));
        QCOMPARE(FileBytes((*again)[0]), (head + body).substr(0, 64 * 1024));
        QCOMPARE(FileBytes((*again)[1]), Mail(1));
        QCOMPARE(Q(s.lastTranscript()), QStringList({"CAPA", "USER u@example.jp", "PASS secret", "STAT", "UIDL 2",
                                                     "LIST", "TOP 1 1000000", "TOP 2 3"}));
    }

    void longUidIsKeptByHash()
    {
        const std::string longUid(600, 'L');
        FakePop3Server s;
        s.setMails({{longUid, Mail(1)}, {longUid + "x", Mail(2)}, {"short", Mail(3)}});
        QVERIFY(s.start());
        auto refs = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(refs);
        QCOMPARE(refs->size(), size_t(3));
        for (int i = 0; i < 3; ++i) QCOMPARE(FileBytes((*refs)[static_cast<size_t>(i)]), Mail(3 - i));
        // Known by its hash at the next check: nothing fetched again.
        auto again = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(again);
        QCOMPARE(*again, *refs);
        QCOMPARE(Q(s.lastTranscript()),
                 QStringList({"CAPA", "USER u@example.jp", "PASS secret", "STAT", "UIDL 3", "QUIT"}));
    }

    void controlCharactersNeverReachTheLog()
    {
        FakePop3Server s;
        s.hook = [](const std::string& cmd, int) -> std::optional<FakeReply> {
            if (cmd.rfind("PASS", 0) == 0)
                return FakeReply{"-ERR \xc2\x9b"
                                 "2J\x1b]0;owned\x07 no\r\n"};
            return std::nullopt;
        };
        QVERIFY(s.start());
        StderrCapture err;
        QVERIFY(!Receive(Plain(s), kUser + "\xc2\x85", "secret", dir_.path()));
        const std::string log = err.text();
        QVERIFY2(log.find("login refused") != std::string::npos, log.c_str());
        QCOMPARE(std::count(log.begin(), log.end(), '\n'), 1L);
        for (size_t i = 0; i + 1 < log.size(); ++i) {
            const auto c = static_cast<unsigned char>(log[i]);
            QVERIFY2(c >= 0x20 && c != 0x7F, log.c_str());
            QVERIFY2(!(c == 0xC2 && static_cast<unsigned char>(log[i + 1]) <= 0x9F), log.c_str());
        }
    }

    void stlsRefusedIsSaidAsSuch()
    {
        FakePop3Server s;
        s.capabilities.push_back("STLS");
        s.hook = [](const std::string& cmd, int) -> std::optional<FakeReply> {
            if (cmd == "STLS") return FakeReply{"-ERR not now\r\n"};
            return std::nullopt;
        };
        QVERIFY(s.start());
        StderrCapture err;
        QVERIFY(!Receive("127.0.0.1:" + std::to_string(s.port()), kUser, "secret", dir_.path()));
        const std::string log = err.text();
        QVERIFY2(log.find("the server refused STLS") != std::string::npos, log.c_str());
        QVERIFY2(log.find("offers no STLS") == std::string::npos, log.c_str());
    }

    void backoffAfterFailure()
    {
        auto l = maillib::internal::GetLimits();
        l.backoffBase = 30s;
        l.backoffMax = 600s;
        maillib::internal::SetLimits(l);
        FakePop3Server s;
        s.password = "other";
        QVERIFY(s.start());
        StderrCapture err;
        maillib::AccountStatus status;
        auto check = [&] {
            std::string server = Plain(s), user = kUser, password = "secret", mode = "SAVEALL",
                        folder = dir_.path().toStdString();
            return maillib::RcvMail(server, user, password, mode, folder, status);
        };
        QVERIFY(!check());
        QCOMPARE(s.connections(), 1);
        // Within the back-off: no connection, no noise, and the time of the next try.
        clock_->Advance(29s);
        QVERIFY(!check());
        QCOMPARE(s.connections(), 1);
        QCOMPARE(int(status.kind), int(maillib::AccountStatus::Kind::Waiting));
        QCOMPARE(status.waitUntil, clock_->WallNow() + 1s);
        clock_->Advance(1s);
        QVERIFY(!check());
        QCOMPARE(s.connections(), 2);
        // The delay doubles, up to its bound.
        for (auto wait : {60s, 120s, 240s, 480s, 600s, 600s}) {
            clock_->Advance(wait - 1s);
            QVERIFY(!check());
            QCOMPARE(int(status.kind), int(maillib::AccountStatus::Kind::Waiting));
            clock_->Advance(1s);
            const int before = s.connections();
            QVERIFY(!check());
            QCOMPARE(s.connections(), before + 1);
        }
        clock_->Advance(600s);
        s.password = "secret";
        QVERIFY(check());
        QCOMPARE(s.connections(), 9);
        // Working again: the next failure waits the first delay only.
        s.password = "other";
        QVERIFY(!check());
        clock_->Advance(30s);
        QVERIFY(!check());
        QCOMPARE(s.connections(), 11);
        std::string log = err.text();
        QCOMPARE(std::count(log.begin(), log.end(), '\n'), 10L);
    }

    void unconfiguredAccountDoesNothing()
    {
        StderrCapture err;
        QVERIFY(!Receive("", "", "", dir_.path()));
        QVERIFY(!Receive("   ", "user", "pw", dir_.path()));
        QCOMPARE(err.text(), std::string());
    }

    void noUidlFallsBackToHeaders()
    {
        FakePop3Server s;
        s.setMails({{"x", Mail(1)}, {"y", Mail(2)}});
        s.hook = [](const std::string& cmd, int) -> std::optional<FakeReply> {
            if (cmd == "UIDL") return FakeReply{"-ERR no UIDL here\r\n"};
            return std::nullopt;
        };
        QVERIFY(s.start());
        auto refs = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(refs);
        QCOMPARE(refs->size(), size_t(2));
        QCOMPARE(FileBytes((*refs)[0]), Mail(2));
        QCOMPARE(Q(s.lastTranscript()), QStringList({"CAPA", "USER u@example.jp", "PASS secret", "LIST", "TOP 2 0",
                                                     "TOP 1 0", "TOP 2 1000000", "TOP 1 1000000", "QUIT"}));
        // Next check: the count and the last mail's header say nothing changed.
        auto again = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(again);
        QCOMPARE(*again, *refs);
        QCOMPARE(Q(s.lastTranscript()),
                 QStringList({"CAPA", "USER u@example.jp", "PASS secret", "STAT", "TOP 2 0", "QUIT"}));
        // A new mail: its header and the others' again (without asking for UIDL), its body alone.
        s.setMails({{"x", Mail(1)}, {"y", Mail(2)}, {"z", Mail(3)}});
        auto third = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(third);
        QCOMPARE(third->size(), size_t(3));
        QCOMPARE(FileBytes((*third)[0]), Mail(3));
        QCOMPARE(Q(s.lastTranscript()), QStringList({"CAPA", "USER u@example.jp", "PASS secret", "STAT", "LIST",
                                                     "TOP 3 0", "TOP 2 0", "TOP 1 0", "TOP 3 1000000", "QUIT"}));
    }

    void awkwardTraffic_data()
    {
        QTest::addColumn<bool>("byteAtATime");
        QTest::addColumn<QByteArray>("body");
        std::string longLine(64 * 1024, 'x');
        std::string nul = std::string("with\0NUL\0bytes\r\n", 16);
        QTest::newRow("one byte at a time") << true << QByteArray("line one\r\n.dot-stuffed line\r\n");
        QTest::newRow("64 KiB line") << false << QByteArray::fromStdString(longLine.substr(0, 60000) + "\r\n");
        QTest::newRow("NUL bytes") << false << QByteArray::fromStdString(nul);
    }

    void awkwardTraffic()
    {
        QFETCH(bool, byteAtATime);
        QFETCH(QByteArray, body);
        maillib::internal::Limits l = maillib::internal::GetLimits();
        l.total = 10000ms;
        maillib::internal::SetLimits(l);
        FakePop3Server s;
        s.byteAtATime = byteAtATime;
        std::string mail = Mail(1, body.toStdString());
        s.setMails({{"u1", mail}});
        QVERIFY(s.start());
        auto refs = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(refs);
        QCOMPARE(refs->size(), size_t(1));
        QCOMPARE(FileBytes((*refs)[0]), mail);
        auto fields = Read((*refs)[0]);
        QVERIFY(fields);
        QCOMPARE(QString::fromStdString((*fields)[0]), QString("subject: mail 1"));
    }

    void longHeaderLineOverTheCap()
    {
        // A single 64 KiB+ header line: the saved file stops at the cap.
        FakePop3Server s;
        std::string mail = "Subject: big\r\nX-Long: " + std::string(70 * 1024, 'y') + "\r\n\r\nbody\r\n";
        s.setMails({{"u1", mail}});
        QVERIFY(s.start());
        auto refs = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(refs);
        QCOMPARE(FileBytes((*refs)[0]), mail.substr(0, 64 * 1024));
        QCOMPARE(Q(s.lastTranscript())[5], QString("TOP 1 3")); // over the cap: headers and 3 body lines
    }

    void bigMailIsTruncated()
    {
        FakePop3Server s;
        std::string body;
        for (int i = 0; i < 2000; ++i)
            body += "line " + std::to_string(i) + " of an attachment in base64 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n";
        s.setMails({{"big", Mail(1, body)}, {"small", Mail(2)}});
        QVERIFY(s.start());
        auto refs = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(refs);
        QCOMPARE(Q(s.lastTranscript()), QStringList({"CAPA", "USER u@example.jp", "PASS secret", "UIDL", "LIST",
                                                     "TOP 2 1000000", "TOP 1 3", "QUIT"}));
        std::string saved = FileBytes((*refs)[1]);
        QVERIFY(saved.size() < 1024);
        QVERIFY(saved.find("line 2 of") != std::string::npos);
        QVERIFY(saved.find("line 3 of") == std::string::npos);
    }

    void tenThousandMessages()
    {
        maillib::internal::Limits l = maillib::internal::GetLimits();
        l.total = 60000ms;
        maillib::internal::SetLimits(l);
        FakePop3Server s;
        std::vector<FakeMail> mails;
        for (int i = 0; i < 10000; ++i)
            mails.push_back({"m" + std::to_string(i), "Subject: " + std::to_string(i) + "\r\n\r\nx\r\n"});
        s.setMails(mails);
        QVERIFY(s.start());
        // 20,000 file writes: keep them in memory when the machine allows.
        QTemporaryDir shm(QDir("/dev/shm").exists() ? "/dev/shm/fw-maillib-XXXXXX" : QString());
        QVERIFY(shm.isValid());
        auto refs = Receive(Plain(s), kUser, "secret", shm.path());
        QVERIFY(refs);
        QCOMPARE(refs->size(), size_t(10000));
        QCOMPARE(FileBytes((*refs)[0]), std::string("Subject: 9999\r\n\r\nx\r\n"));
        QCOMPARE(FilesIn(shm.path()).size(), qsizetype(10000));
        // Steady state costs STAT and one UIDL n, whatever the mailbox size.
        auto again = Receive(Plain(s), kUser, "secret", shm.path());
        QVERIFY(again);
        QCOMPARE(again->size(), size_t(10000));
        QCOMPARE(Q(s.lastTranscript()),
                 QStringList({"CAPA", "USER u@example.jp", "PASS secret", "STAT", "UIDL 10000", "QUIT"}));
    }

    void hostileUidlsNeverReachPaths()
    {
        FakePop3Server s;
        s.setMails({{"../x", Mail(1)}, {"*", Mail(2)}, {"a/b", Mail(3)}, {"a/b", Mail(4)}, {"..", Mail(5)}});
        QVERIFY(s.start());
        QTemporaryDir outer;
        QDir(outer.path()).mkdir("recv");
        QString recv = outer.path() + "/recv";
        auto refs = Receive(Plain(s), kUser, "secret", recv);
        QVERIFY(refs);
        QCOMPARE(refs->size(), size_t(5));
        QStringList files = FilesIn(recv);
        QCOMPARE(files.size(), qsizetype(5)); // a repeated UIDL still gets its own file
        for (const auto& f : files)
            QVERIFY2(QRegularExpression("^fw-[0-9a-f]{32}\\.txt$").match(f).hasMatch(), qPrintable(f));
        QCOMPARE(FilesIn(outer.path()), QStringList()); // nothing escaped the folder
        for (size_t i = 0; i < refs->size(); ++i) QCOMPARE(FileBytes((*refs)[i]), Mail(5 - static_cast<int>(i)));
    }

    void idsThatMeetAfterSuffixingStayApart()
    {
        // A repeated UIDL is told apart by a suffix; a server id that looks like one must not
        // make two mails share a file.
        FakePop3Server s;
        s.setMails({{"c", Mail(1)},
                    {"c", Mail(2)},
                    {"c\x1f"
                     "2",
                     Mail(3)}});
        QVERIFY(s.start());
        auto refs = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(refs);
        QCOMPARE(refs->size(), size_t(3));
        for (int i = 0; i < 3; ++i) QCOMPARE(FileBytes((*refs)[static_cast<size_t>(i)]), Mail(3 - i));
        QCOMPARE(FilesIn(dir_.path()).size(), qsizetype(3));
    }

    void loginDelayAnswersFromCache()
    {
        FakePop3Server s;
        s.capabilities.push_back("LOGIN-DELAY 60");
        s.setMails({{"a", Mail(1)}});
        QVERIFY(s.start());
        auto refs = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(refs);
        QVERIFY(QFile::remove(QString::fromStdString((*refs)[0])));
        clock_->Advance(59s);
        auto again = Receive(Plain(s), kUser, "secret", dir_.path());
        QCOMPARE(s.connections(), 1); // not before the delay has passed
        QVERIFY(again);
        QCOMPARE(*again, *refs);
        QCOMPARE(FileBytes((*again)[0]), Mail(1));
        QVERIFY(QFile::remove(QString::fromStdString((*again)[0])));
        clock_->Advance(1s);
        QVERIFY(Receive(Plain(s), kUser, "secret", dir_.path()));
        QCOMPARE(s.connections(), 2);
    }

    void loginDelayRefusal()
    {
        FakePop3Server s;
        s.setMails({{"a", Mail(1)}});
        QVERIFY(s.start());
        QVERIFY(Receive(Plain(s), kUser, "secret", dir_.path()));
        s.hook = [](const std::string& cmd, int) -> std::optional<FakeReply> {
            if (cmd.rfind("PASS", 0) == 0) return FakeReply{"-ERR [LOGIN-DELAY] wait a while\r\n"};
            return std::nullopt;
        };
        auto cached = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(cached); // the last list, from the cache
        QCOMPARE(cached->size(), size_t(1));
        QVERIFY(Receive(Plain(s), kUser, "secret", dir_.path()));
        QCOMPARE(s.connections(), 2);
        // A refusal without a figure holds the account back for a minute.
        s.hook = nullptr;
        clock_->Advance(59s);
        QVERIFY(Receive(Plain(s), kUser, "secret", dir_.path()));
        QCOMPARE(s.connections(), 2);
        clock_->Advance(1s);
        QVERIFY(Receive(Plain(s), kUser, "secret", dir_.path()));
        QCOMPARE(s.connections(), 3);
    }

    void lineBreakInCredentialsSendsNothing_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("user") << "u\r\nDELE 1"
                              << "secret";
        QTest::newRow("password") << "u"
                                  << "secret\r\nDELE 1";
        QTest::newRow("NUL in password") << "u" << QString::fromLatin1("sec\0ret", 7);
    }

    void lineBreakInCredentialsSendsNothing()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        FakePop3Server s;
        s.setMails({{"a", Mail(1)}});
        QVERIFY(s.start());
        StderrCapture err;
        QVERIFY(!Receive(Plain(s), user.toStdString(), std::string(password.toLatin1().constData(), password.size()),
                         dir_.path()));
        QCOMPARE(s.connections(), 0);
        QVERIFY(err.text().find("secret") == std::string::npos);
        QVERIFY(err.text().find("DELE") == std::string::npos);
    }

    void serverTextIsNeverEchoedWhole()
    {
        StderrCapture err;
        QVERIFY(!Receive("pop3s://bob:hunter2@mail.example.jp:99999", kUser, "pw", dir_.path()));
        QVERIFY(!Receive("mail.example.jp:99x hunter3", kUser, "pw", dir_.path()));
        const std::string said = err.text();
        QVERIFY2(said.find("hunter") == std::string::npos, said.c_str());
        QVERIFY(said.find("mail.example.jp") != std::string::npos);
        // The same mistake at the next check is not reported again.
        QVERIFY(!Receive("pop3s://bob:hunter2@mail.example.jp:99999", kUser, "pw", dir_.path()));
        QCOMPARE(err.text(), said);
    }

    void cacheFolderTakenByALinkIsLeftAlone()
    {
        FakePop3Server s;
        s.setMails({{"a", Mail(1)}});
        QVERIFY(s.start());
        QTemporaryDir outer;
        QDir(outer.path()).mkdir("recv");
        QDir(outer.path()).mkdir("victim");
        const QString recv = outer.path() + "/recv";
        QFile keep(outer.path() + "/victim/fw-0123456789abcdef0123456789abcdef.txt");
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        QVERIFY(QFile::link(outer.path() + "/victim", recv + "/.fw-cache"));
        for (int check = 0; check < 2; ++check) {
            auto refs = Receive(Plain(s), kUser, "secret", recv);
            QVERIFY(refs);
            QCOMPARE(FileBytes((*refs)[0]), Mail(1));
            QVERIFY(QFile::remove(QString::fromStdString((*refs)[0])));
        }
        QCOMPARE(FilesIn(outer.path() + "/victim"), QStringList{"fw-0123456789abcdef0123456789abcdef.txt"});
    }

    void unchangedMailIsLinkedFromThePrivateCache()
    {
        FakePop3Server s;
        s.setMails({{"a", Mail(1)}});
        QVERIFY(s.start());
        auto refs = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(refs);
        QVERIFY(QFile::remove(QString::fromStdString((*refs)[0])));
        auto again = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(again);
        QCOMPARE(FileBytes((*again)[0]), Mail(1));
        QFileInfo cache(dir_.path() + "/.fw-cache");
        QVERIFY(cache.isDir());
        QCOMPARE(cache.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        // Gone from the server, gone from the cache.
        s.setMails({});
        QVERIFY(Receive(Plain(s), kUser, "secret", dir_.path()));
        QDirIterator copies(cache.filePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (copies.hasNext())
            QVERIFY2(copies.next().endsWith("/restart-index"), qPrintable(copies.filePath())); // the empty listing's
    }

    void placesOnlyTheNewestMailsWhenAsked_data()
    {
        QTest::addColumn<int>("placeFirst");
        QTest::newRow("none") << 0;
        QTest::newRow("two of five") << 2;
        QTest::newRow("exactly all") << 5;
        QTest::newRow("more than there are") << 7;
    }

    void placesOnlyTheNewestMailsWhenAsked()
    {
        QFETCH(int, placeFirst);
        FakePop3Server s;
        std::vector<FakeMail> mails;
        for (int i = 1; i <= 5; ++i) mails.push_back({"uid-" + std::to_string(i), Mail(i)});
        s.setMails(mails);
        QVERIFY(s.start());
        const size_t placed = std::min<size_t>(size_t(placeFirst), 5);
        for (int check = 0; check < 2; ++check) { // the first check and a steady one
            maillib::AccountStatus status;
            std::string server = Plain(s), user = kUser, password = "secret", mode = "SAVEALL",
                        folder = dir_.path().toStdString();
            auto refs = maillib::RcvMail(server, user, password, mode, folder, status, size_t(placeFirst));
            QVERIFY(refs);
            QCOMPARE(refs->size(), size_t(5)); // every mail counts
            for (size_t i = 0; i < 5; ++i) {
                if (i < placed) QCOMPARE(FileBytes((*refs)[i]), Mail(5 - int(i)));
                else QCOMPARE((*refs)[i], std::string());
            }
            QCOMPARE(FilesIn(dir_.path()).size(), qsizetype(placed));
            for (size_t i = 0; i < placed; ++i)
                QVERIFY(QFile::remove(QString::fromStdString((*refs)[i]))); // read and removed by the caller
            // Only the placed ones were asked for, and only they are kept.
            QCOMPARE(Q(s.lastTranscript()).filter(QRegularExpression("^TOP ")).size(),
                     check == 0 ? qsizetype(placed) : 0);
            QCOMPARE(maillib::internal::StatsFor(Plain(s), kUser).cachedMails, placed);
        }
        // A caller that asks for every file gets the others fetched now.
        auto all = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(all);
        QCOMPARE(all->size(), size_t(5));
        for (size_t i = 0; i < 5; ++i) QCOMPARE(FileBytes((*all)[i]), Mail(5 - int(i)));
        QCOMPARE(Q(s.lastTranscript()).filter(QRegularExpression("^TOP ")).size(), qsizetype(5 - placed));
    }

    void whateverLiesAtAMailFilesNameIsReplaced()
    {
        FakePop3Server s;
        s.setMails({{"a", Mail(1)}, {"b", Mail(2)}});
        QVERIFY(s.start());
        auto refs = Receive(Plain(s), kUser, "secret", dir_.path());
        QVERIFY(refs);
        // The caller left the first file, and something else took the second one's name.
        const QString second = QString::fromStdString((*refs)[1]);
        QVERIFY(QFile::remove(second));
        QFile other(second);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("not a mail");
        other.close();
        for (int check = 0; check < 2; ++check) {
            auto again = Receive(Plain(s), kUser, "secret", dir_.path());
            QVERIFY(again);
            QCOMPARE(*again, *refs);
            QCOMPARE(FileBytes((*again)[0]), Mail(2));
            QCOMPARE(FileBytes((*again)[1]), Mail(1));
            QCOMPARE(FilesIn(dir_.path()).size(), qsizetype(2));
        }
    }

private:
    static void ShortenTimeBounds()
    {
        auto l = maillib::internal::GetLimits();
        l.connect = 200ms;
        l.total = 300ms;
        maillib::internal::SetLimits(l);
    }

    QTemporaryDir dir_;
    std::unique_ptr<FakeMailClock> clock_; // the library's time stands still unless a test moves it
};

QTEST_GUILESS_MAIN(TestPop3Fake)
#include "tst_pop3fake.moc"
