// Redraws through every mode and both check box states must not make the
// process grow, and one redraw of a large picture must give back what it
// took.
// Where memory is asserted: in a plain build (the dev preset) resident growth
// must stay under 1 MiB. Under ASan (the asan preset) and memcheck it is not,
// as the resident size counts the checker's own allocator and shadow memory;
// there only leaks are checked, by LeakSanitizer or memcheck when the process
// ends. The output says which.

#include "support.h"

#include "BmpBuilder.h"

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
        // Pictures of a megabyte and more.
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
        QCOMPARE(pictureOf(form).width(), kAreaWidth);
    }

    // Whatever the picture's size, the memory a redraw took is given back.
    void largeRedrawLeavesNothingResident_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("compression");
        QTest::newRow("8192 x 8192, 24 bits") << 8192 << 8192 << 0;
        QTest::newRow("32768 x 2048, 24 bits") << 32768 << 2048 << 0;
        QTest::newRow("4096 x 4096, 8-bit RLE") << 4096 << 4096 << 1;
    }
    void largeRedrawLeavesNothingResident()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, compression);
        const WorkDir dir;
        writeBmp("110.bmp", fixture());
        TForm1 form;
        QVERIFY(showForm(form));
        form.CheckBox1->click(); // fonts, the backing store and the allocator settle first
        QCoreApplication::processEvents();

        // Black rows in a hole of the file (no disk space), or RLE rows that
        // each end at once: every pixel palette entry 0.
        bmptest::BmpFile f;
        f.width = width;
        f.height = height;
        f.bitCount = compression ? 8 : 24;
        f.compression = static_cast<std::uint32_t>(compression);
        if (compression) {
            f.palette.assign(256, 0x102030);
            f.pixels.assign(static_cast<std::size_t>(height) * 2, 0);
        }
        writeBytes("110.bmp", bmptest::build(f));
        if (!compression)
            QCOMPARE(::truncate("110.bmp", static_cast<off_t>(54 + std::int64_t{width} * 3 * height)), 0);

        const long before = residentBytes();
        form.CheckBox1->click();
        QCoreApplication::processEvents();
        const long after = residentBytes();
        qInfo("resident: %ld KiB before, %ld KiB after the redraw", before / 1024, after / 1024);
        QVERIFY(dialogs().take().empty());
        QCOMPARE(pictureOf(form).width(), kAreaWidth);
        if (!RUNNING_ON_VALGRIND && !COPYMODE_ASAN)
            QVERIFY2(after - before < 16 * 1024 * 1024,
                     qPrintable(QStringLiteral("grew by %1 KiB").arg((after - before) / 1024)));
    }
};

COPYMODE_WIDGET_TEST_MAIN(SoakTest)
#include "tst_soak.moc"
