// Redraws through every mode and both check box states must not make the
// process grow: neither the allocator nor the buffers kept between redraws.
// Where memory is asserted: in a plain build (the dev preset) resident growth
// must stay under 1 MiB. Under ASan (the asan preset) and memcheck it is not,
// as the resident size counts the checker's own allocator and shadow memory;
// there only leaks are checked, by LeakSanitizer or memcheck when the process
// ends. The output says which.

#include "support.h"

#include <QFile>
#include <QRadioButton>

#include <unistd.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define COPYMODE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COPYMODE_ASAN 1
#endif
#endif
#ifndef COPYMODE_ASAN
#define COPYMODE_ASAN 0
#endif

using namespace testsupport;

namespace {

long residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

} // namespace

class SoakTest : public QObject {
    Q_OBJECT

private slots:
    void redrawsDoNotGrowTheProcess_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("count");
        QTest::newRow("the sample's size") << 0 << 1000;
        // File and pixel buffers of a megabyte and more: kept, never added to.
        QTest::newRow("1024 x 1024") << 1024 << 300;
    }
    void redrawsDoNotGrowTheProcess()
    {
        QFETCH(int, side);
        QFETCH(int, count);
        const WorkDir dir;
        const Pixmap image = side == 0 ? fixture(160, 120) : fixture(side, side);
        writeBmp("110.bmp", image);
        TForm1 form;
        QVERIFY(showForm(form));
        const ClickLog items(form.RadioGroup1->OnClick);
        const ClickLog box(form.CheckBox1->OnClick);

        int step = 0;
        const auto redraws = [&](int n) {
            for (int i = 0; i < n; ++i, ++step) {
                if (step % 16 == 15)
                    form.CheckBox1->click();
                else
                    form.RadioGroup1->Item(step % 15)->click(); // as the user does: raises Click
                if (step % 8 == 0)
                    QCoreApplication::processEvents(); // paint now and then, as a person would see it
            }
            QCoreApplication::processEvents();
        };
        redraws(100); // caches, fonts and the backing store settle first
        const long before = residentBytes();
        QVERIFY(before > 0);
        redraws(count);
        const long after = residentBytes();
        qInfo("resident: %ld KiB before, %ld KiB after %d redraws", before / 1024, after / 1024, count);
        // Under memcheck or ASan the figure counts the checker's own allocator and
        // shadow memory, not ours; there leaks are the checker's own report.
        if (!RUNNING_ON_VALGRIND && !COPYMODE_ASAN)
            QVERIFY2(after - before < 1024 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg((after - before) / 1024)));
        else
            qInfo("resident growth not asserted under %s: only its leak report at exit checks memory",
                  RUNNING_ON_VALGRIND ? "memcheck" : "ASan");

        QVERIFY(dialogs().take().empty());
        // Every step was a redraw the user could have asked for.
        QCOMPARE(static_cast<int>(items.senders.size() + box.senders.size()), step);
        // The last redraw drew: it is not a loop of failures.
        QVERIFY(!form.Image1->Picture()->Empty());
        QCOMPARE(pictureOf(form).width(), 212);
    }
};

COPYMODE_WIDGET_TEST_MAIN(SoakTest)
#include "tst_soak.moc"
