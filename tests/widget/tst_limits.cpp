// The window where the machine does not give what a program takes for
// granted: no new thread, few file descriptors, a legacy locale. Each case
// runs this program again as a child process, under its limit.

#include "support.h"

#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testsupport;

namespace {

constexpr char kChildCase[] = "COPYMODE_LIMITS_CHILD";
constexpr char kExpected[] = "COPYMODE_LIMITS_EXPECTED";
constexpr char kFolderInUtf8[] = "COPYMODE_LIMITS_FOLDER_IN_UTF8";
constexpr char kFolder[] = "COPYMODE_LIMITS_FOLDER";
constexpr char kStarved[] = "COPYMODE_LIMITS_STARVED";
constexpr char kShot[] = "COPYMODE_LIMITS_SHOT";

// ---- the child's side: exit 0 when the window held up ----

int fail(const QString& why)
{
    std::printf("%s\n", qPrintable(why));
    return 1;
}

// Every thread started from now on fails: the parent made each new thread's
// stack larger than the room left here, which is still enough to paint.
bool stopNewThreads()
{
    constexpr rlim_t kRoomToPaint = rlim_t{64} << 20;
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    rlimit space{};
    ::getrlimit(RLIMIT_AS, &space);
    space.rlim_cur = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + kRoomToPaint;
    if (!statm || ::setrlimit(RLIMIT_AS, &space) != 0)
        return false;
    try {
        std::thread([] {}).join();
        return false;
    } catch (const std::system_error&) {
        return true;
    }
}

void allowNewThreads()
{
    rlimit space{};
    ::getrlimit(RLIMIT_AS, &space);
    space.rlim_cur = space.rlim_max;
    ::setrlimit(RLIMIT_AS, &space);
}

// From the end of start-up no thread can be started any more: the whole
// window, its group frame included, shows, repaints with the keyed picture
// filling the image area (a draw Qt splits between threads) and closes.
int paintAfterThreadsStop()
{
    WorkDir dir;
    const Pixmap image = fixture(kAreaWidth, kAreaHeight);
    writeBmp("110.bmp", image);
    // Threads that expire would have to be started again, which nothing can.
    if (const int expiry = QThreadPool::globalInstance()->expiryTimeout(); expiry >= 0)
        return fail(QStringLiteral("the drawing threads expire after %1 ms idle").arg(expiry));
    if (!stopNewThreads())
        return fail(QStringLiteral("a thread could still be started: the limit does not hold"));
    TForm1 form;
    if (!showForm(form))
        return fail(QStringLiteral("the window was not shown"));
    form.CheckBox1->click();
    if (!form.Image1->Transparent())
        return fail(QStringLiteral("the check box did not redraw"));
    form.repaint();
    const QImage shot = form.grab().toImage();
    form.close();
    QCoreApplication::processEvents();
    if (form.isVisible())
        return fail(QStringLiteral("the window did not close"));
    allowNewThreads();
    if (shot != form.grab().toImage())
        return fail(QStringLiteral("the window painted otherwise than it does with threads"));
    const QPoint at = form.Image1->mapTo(&form, QPoint());
    const QRgb window = form.Image1->palette().color(QPalette::Window).rgb();
    const struct {
        int x, y;
        QRgb expected;
    } points[] = {{1, 1, opaque(image.pixel(1, 1))}, {6, 6, window}, {0, kAreaHeight - 1, window}};
    for (const auto& p : points)
        if (shot.pixel(at.x() + p.x, at.y() + p.y) != p.expected)
            return fail(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                            .arg(p.x).arg(p.y).arg(shot.pixel(at.x() + p.x, at.y() + p.y), 8, 16).arg(p.expected, 8, 16));
    return 0;
}

// Started with a soft open-file limit below what it needs and a hard one
// above: the program raised the soft limit for itself.
int softLimitRaised()
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < static_cast<rlim_t>(vcl::TApplication::kOpenFilesNeeded))
        return fail(QStringLiteral("the soft open-file limit is still %1").arg(files.rlim_cur));
    return 0;
}

// The sanitizers' runtime checks whether memory can be read through a pipe
// of its own: without two descriptors for it, it reports any object it
// checks as having no valid type. Under them, the dialog below may use
// those two as well, so only a build without them sees it do with the
// reserve alone.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COPYMODE_SANITIZED
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(COPYMODE_SANITIZED)
constexpr int kLeftForTheSanitizers = 2;
#else
constexpr int kLeftForTheSanitizers = 0;
#endif

// Every descriptor this process can still open (but those the sanitizers
// need), taken until closed.
std::vector<int> takeEveryDescriptor()
{
    std::vector<int> fds;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fds.push_back(fd);
    for (int i = 0; i < kLeftForTheSanitizers && !fds.empty(); ++i) {
        ::close(fds.back());
        fds.pop_back();
    }
    return fds;
}

void closeAll(std::vector<int>& fds)
{
    for (const int fd : fds)
        ::close(fd);
    fds.clear();
}

// A redraw fails because every descriptor is in use: its load is the one
// that finds none left. With kStarved set the descriptors stay in use until
// the error dialog has painted, else they are back before it opens; the
// dialog's picture goes to the file kShot names, once they are back. Run in
// the folder kFolder names, so that every run's dialog says the same.
int dialogWithoutDescriptors()
{
    if (::chdir(qgetenv(kFolder).constData()) != 0)
        return fail(QStringLiteral("cannot enter the folder"));
    const bool starved = qEnvironmentVariableIsSet(kStarved);
    TForm1 form;
    if (!showForm(form))
        return fail(QStringLiteral("the window was not shown"));
    std::vector<int> taken;
    const vcl::FileOpener previous = vcl::setFileOpener([&](const std::string& name) {
        taken = takeEveryDescriptor();
        try {
            return vcl::openFile(name);
        } catch (...) {
            if (!starved)
                closeAll(taken);
            throw;
        }
    });
    int dialogs = 0;
    QImage shot;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        ++dialogs;
        shot = box->grab().toImage();
        box->done(QMessageBox::Ok);
    });
    watch.start(1);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    watch.stop();
    closeAll(taken);
    vcl::setFileOpener(previous);
    if (dialogs != 1)
        return fail(QStringLiteral("%1 dialogs").arg(dialogs));
    if (!shot.save(qEnvironmentVariable(kShot), "PNG"))
        return fail(QStringLiteral("cannot save the dialog's picture"));
    return 0;
}

// `utf8` in the locale's own encoding.
std::string inLocaleEncoding(const std::string& utf8)
{
    iconv_t cd = ::iconv_open(::nl_langinfo(CODESET), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return utf8;
    std::string out(utf8.size() * 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size(), outLeft = out.size();
    char* to = out.data();
    ::iconv(cd, &in, &inLeft, &to, &outLeft);
    ::iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// A failed load in a folder with a Japanese name, in the locale's encoding
// or (made under another locale) in UTF-8: the dialog shows the path and
// the system's reason as the locale has them, and a name it cannot convert
// whole as it is.
int openErrorInLocale()
{
    WorkDir dir;
    const std::string folder = "画像フォルダ";
    const std::string name = qEnvironmentVariableIsSet(kFolderInUtf8) ? folder : inLocaleEncoding(folder);
    if (::mkdir(name.c_str(), 0700) != 0 || ::chdir(name.c_str()) != 0)
        return fail(QStringLiteral("cannot make the folder"));
    TForm1 form;
    if (!showForm(form))
        return fail(QStringLiteral("the window was not shown"));
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    const auto seen = dialogs().take();
    if (seen.size() != 1)
        return fail(QStringLiteral("%1 dialogs").arg(seen.size()));
    const QString expected = QString::fromUtf8("ファイル ") + dir.path() + u'/' + QString::fromStdString(folder) +
                             QString::fromUtf8("/110.bmp は開けません。 ") + qEnvironmentVariable(kExpected) + u' ';
    if (seen[0].text != expected)
        return fail(QStringLiteral("the dialog says \"%1\", expected \"%2\"").arg(seen[0].text, expected));
    return 0;
}

int runChildCase(const QByteArray& name)
{
    if (name == "threads")
        return paintAfterThreadsStop();
    if (name == "soft limit")
        return softLimitRaised();
    if (name == "descriptors")
        return dialogWithoutDescriptors();
    dialogs();
    if (name == "locale")
        return openErrorInLocale();
    return fail(QStringLiteral("no child case ") + QString::fromLatin1(name));
}

// ---- the parent's side ----

struct ChildRun {
    bool finished = false;
    int exitCode = -1;
    QString output;
    QString errors;
};

ChildRun runChild(const QByteArray& name, const QStringList& environment, const std::function<void()>& limit)
{
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildCase), QString::fromLatin1(name));
    for (const QString& assignment : environment)
        env.insert(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));
    env.remove(QStringLiteral("LANGUAGE"));
    child.setProcessEnvironment(env);
    child.setChildProcessModifier(limit);
    child.start();
    ChildRun run;
    run.finished = child.waitForFinished(60000);
    if (!run.finished) {
        child.kill();
        child.waitForFinished();
    }
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.output = QString::fromUtf8(child.readAllStandardOutput());
    run.errors = QString::fromUtf8(child.readAllStandardError());
    return run;
}

bool localeInstalled(const char* name)
{
    const locale_t l = ::newlocale(LC_ALL_MASK, name, nullptr);
    if (l)
        ::freelocale(l);
    return l != nullptr;
}

} // namespace

class LimitsTest : public QObject {
    Q_OBJECT

private slots:
    // What the window must survive once it is up, each in a child of its
    // own under its limit (a resource of -1: none); a hard limit of 0 keeps
    // the current one.
    void holdsUp_data()
    {
        QTest::addColumn<QByteArray>("childCase");
        QTest::addColumn<int>("resource");
        QTest::addColumn<qulonglong>("soft");
        QTest::addColumn<qulonglong>("hard");
        // Every new thread asks for a quarter gigabyte of stack, more than
        // the child leaves itself once it is up: it still paints and closes.
        QTest::newRow("no thread after start-up")
            << QByteArray("threads") << int(RLIMIT_STACK) << (qulonglong{256} << 20) << (qulonglong{256} << 20);
        QTest::newRow("soft open-file limit below the need")
            << QByteArray("soft limit") << int(RLIMIT_NOFILE) << qulonglong{12} << qulonglong{0};
    }
    void holdsUp()
    {
        QFETCH(QByteArray, childCase);
        QFETCH(int, resource);
        QFETCH(qulonglong, soft);
        QFETCH(qulonglong, hard);
        const ChildRun run = runChild(childCase, {}, [resource, soft, hard] {
            if (resource < 0)
                return;
            rlimit limit{};
            ::getrlimit(resource, &limit);
            limit.rlim_cur = soft;
            if (hard != 0)
                limit.rlim_max = hard;
            ::setrlimit(resource, &limit);
        });
        QVERIFY2(run.finished, "the window froze");
        QVERIFY2(run.exitCode == 0, qPrintable(run.output + run.errors));
    }

    // The dialog of a redraw that found no descriptor left paints as it
    // does with descriptors to spare, and closes: what it needs comes from
    // the reserve. Each dialog in a process of its own, the first there, so
    // that nothing it loads is held from before.
    void dialogWithoutDescriptors()
    {
        const WorkDir dir;
        const QString folder = QString::fromLatin1(kFolder) + u'=' + dir.path();
        const QString spare = dir.path() + QStringLiteral("/spare.png");
        const QString starved = dir.path() + QStringLiteral("/starved.png");
        const ChildRun withSpare = runChild("descriptors", {folder, QString::fromLatin1(kShot) + u'=' + spare}, [] {});
        QVERIFY2(withSpare.finished, "the window froze");
        QVERIFY2(withSpare.exitCode == 0, qPrintable(withSpare.output + withSpare.errors));
        const ChildRun without = runChild(
            "descriptors",
            {folder, QString::fromLatin1(kShot) + u'=' + starved, QString::fromLatin1(kStarved) + QStringLiteral("=1")},
            [] {});
        QVERIFY2(without.finished, "the window froze");
        QVERIFY2(without.exitCode == 0, qPrintable(without.output + without.errors));
        const QImage want(spare);
        QVERIFY(!want.isNull());
        QCOMPARE(QImage(starved), want);
    }

    // What the program cannot start without: one line on standard error,
    // status 1, no signal.
    void cannotStart_data()
    {
        QTest::addColumn<int>("resource");
        QTest::addColumn<qulonglong>("limit");
        QTest::addColumn<QStringList>("says");
        QTest::newRow("too few descriptors")
            << int(RLIMIT_NOFILE) << qulonglong{12}
            << QStringList{QStringLiteral("limit is 12"), QString::number(vcl::TApplication::kOpenFilesNeeded)};
        // Every thread would ask for a terabyte of stack, or on a 32-bit
        // target, whose limit cannot say a terabyte, 15/16 of its address space.
        QTest::newRow("no thread") << int(RLIMIT_STACK) << std::min<qulonglong>(qulonglong{1} << 40, UINTPTR_MAX / 16 * 15)
                                   << QStringList{QStringLiteral("cannot start a thread")};
    }
    void cannotStart()
    {
        QFETCH(int, resource);
        QFETCH(qulonglong, limit);
        QFETCH(QStringList, says);
        const ChildRun run = runChild("none", {}, [resource, limit] {
            const rlimit low{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            ::setrlimit(resource, &low);
        });
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        const QStringList lines = run.errors.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        for (const QString& part : says)
            QVERIFY2(lines[0].contains(part), qPrintable(lines[0]));
    }

    void openErrorInEveryLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("folderInUtf8");
        const QString japanese = QString::fromUtf8("そのようなファイルやディレクトリはありません");
        QTest::newRow("EUC-JP") << "ja_JP.EUC-JP" << japanese << false;
        QTest::newRow("EUC-JP, a folder named in UTF-8") << "ja_JP.EUC-JP" << japanese << true;
        QTest::newRow("Japanese UTF-8") << "ja_JP.UTF-8" << japanese << false;
        QTest::newRow("C.UTF-8") << "C.UTF-8" << "No such file or directory" << false;
    }
    void openErrorInEveryLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, reason);
        QFETCH(bool, folderInUtf8);
        if (!localeInstalled(qPrintable(locale)))
            COPYMODE_SKIP_UNLESS_CI(qPrintable(locale + QStringLiteral(" is not generated")));
        QStringList environment{QStringLiteral("LC_ALL=") + locale, QStringLiteral("LANG=") + locale,
                                QString::fromLatin1(kExpected) + u'=' + reason};
        if (folderInUtf8)
            environment << QString::fromLatin1(kFolderInUtf8) + QStringLiteral("=1");
        const ChildRun run = runChild("locale", environment, [] {});
        QVERIFY(run.finished);
        QVERIFY2(run.exitCode == 0, qPrintable(run.output + run.errors));
    }
};

int main(int argc, char** argv)
{
    vcl::TApplication app(argc, argv);
    if (const QByteArray name = qgetenv(kChildCase); !name.isEmpty())
        return runChildCase(name);
    LimitsTest test;
    return testsupport::runTests(test, argc, argv);
}

#include "tst_limits.moc"
