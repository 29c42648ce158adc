// The picture a person chooses (a name given to the form, a drop), and what
// each control says it draws.

#include "support.h"

#include "ModeFormulas.h"

#include <QAccessible>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QRadioButton>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <cstring>

using namespace testsupport;

namespace {

// The value of a formula as the window writes it ("P OR (NOT S) OR D"), each
// operand one bit column of the truth-table inputs: NOT binds tightest, then
// AND, XOR, OR. Anything else it cannot read is an error, not a value.
class FormulaReader {
public:
    explicit FormulaReader(const QString& text)
    {
        static const QRegularExpression token(QStringLiteral("\\(|\\)|[A-Z01]+"));
        QString rest = text;
        for (auto it = token.globalMatch(text); it.hasNext();) {
            const QString t = it.next().captured();
            tokens_ << t;
            rest.replace(rest.indexOf(t), t.size(), QString(t.size(), u' '));
        }
        ok_ = rest.trimmed().isEmpty();
    }

    // The truth-table byte, or -1 when the text is not a formula.
    int value()
    {
        const std::uint8_t v = orTerm();
        return ok_ && at_ == tokens_.size() ? v : -1;
    }

private:
    std::uint8_t orTerm()
    {
        std::uint8_t v = xorTerm();
        while (take("OR"))
            v |= xorTerm();
        return v;
    }
    std::uint8_t xorTerm()
    {
        std::uint8_t v = andTerm();
        while (take("XOR"))
            v ^= andTerm();
        return v;
    }
    std::uint8_t andTerm()
    {
        std::uint8_t v = unary();
        while (take("AND"))
            v &= unary();
        return v;
    }
    std::uint8_t unary()
    {
        if (take("NOT"))
            return static_cast<std::uint8_t>(~unary());
        if (take("(")) {
            const std::uint8_t v = orTerm();
            ok_ = ok_ && take(")");
            return v;
        }
        static const std::map<QString, std::uint8_t> operands{
            {"P", 0xF0}, {"S", 0xCC}, {"D", 0xAA}, {"0", 0x00}, {"1", 0xFF}};
        const auto operand = at_ < tokens_.size() ? operands.find(tokens_[at_]) : operands.end();
        if (operand == operands.end()) {
            ok_ = false;
            return 0;
        }
        ++at_;
        return operand->second;
    }
    bool take(const char* t)
    {
        if (at_ >= tokens_.size() || tokens_[at_] != QLatin1String(t))
            return false;
        ++at_;
        return true;
    }

    QStringList tokens_;
    qsizetype at_ = 0;
    bool ok_ = false;
};

std::uint8_t truthTable(const reference::Mode& mode)
{
    return static_cast<std::uint8_t>(mode.formula(0xF0, 0xCC, 0xAA));
}

QString accessibleDescription(QWidget* w)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Description) : QString();
}

// A drag of `data` onto the window, dropped in the middle of the image area
// as a person drops it there: enter, then drop, each to the widget under the
// point. Returns whether the window took the drop.
bool dropOnto(TForm1& form, QMimeData& data, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction)
{
    const QPoint at = form.Image1->rect().center();
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.Image1, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.Image1, &drop);
    return drop.isAccepted() && drop.dropAction() != Qt::MoveAction;
}

} // namespace

class PictureTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { COPYMODE_VERIFY_NO_DIALOG_LEFT(); }

    // Each item: "FORMULA (0xCODE)" as tooltip and as the description a
    // screen reader gets, the formula reading as the mode's truth table and
    // the code as the platform's.
    void eachModeSaysItsFormulaAndCode()
    {
        TForm1 form;
        static const QRegularExpression shape(QStringLiteral("^(.+) \\(0x([0-9A-F]{8})\\)$"));
        QCOMPARE(form.RadioGroup1->Items().size(), static_cast<qsizetype>(reference::kModes.size()));
        for (int i = 0; i < form.RadioGroup1->Items().size(); ++i) {
            QRadioButton* item = form.RadioGroup1->Item(i);
            const reference::Mode& mode = reference::kModes[static_cast<std::size_t>(i)];
            QCOMPARE(item->text(), QString::fromLatin1(mode.label.data(), static_cast<qsizetype>(mode.label.size())));
            const QString said = item->toolTip();
            QCOMPARE(accessibleDescription(item), said);
            const QRegularExpressionMatch m = shape.match(said);
            QVERIFY2(m.hasMatch(), qPrintable(item->text() + ": " + said));
            QVERIFY2(m.captured(2).toUInt(nullptr, 16) == mode.code, qPrintable(item->text() + ": " + said));
            QVERIFY2(FormulaReader(m.captured(1)).value() == int{truthTable(mode)},
                     qPrintable(item->text() + ": " + said));
        }
        // The reader itself tells formulas apart.
        QCOMPARE(FormulaReader(QStringLiteral("S AND (NOT D)")).value(), 0x44);
        QCOMPARE(FormulaReader(QStringLiteral("S AND NOT D")).value(), 0x44);
        QCOMPARE(FormulaReader(QStringLiteral("S OR (NOT D)")).value(), 0xDD);
        QCOMPARE(FormulaReader(QStringLiteral("S AND (NOT D")).value(), -1);
        QCOMPARE(FormulaReader(QStringLiteral("S ANDNOT D")).value(), -1);
        QCOMPARE(FormulaReader(QStringLiteral("S & D")).value(), -1);
    }

    // The button and the check box say in one line what they draw, to the
    // pointer and to a screen reader alike.
    void buttonAndCheckBoxSayWhatTheyDraw()
    {
        TForm1 form;
        for (QWidget* control : {static_cast<QWidget*>(form.Button1), static_cast<QWidget*>(form.CheckBox1)}) {
            const QString said = control->toolTip();
            QVERIFY2(said.contains(QLatin1String("picture")) && !said.contains(u'\n'), qPrintable(said));
            QCOMPARE(accessibleDescription(control), said);
        }
        QVERIFY(form.Button1->toolTip() != form.CheckBox1->toolTip());
    }

    // A name given to the form is what every redraw reads, instead of
    // 110.bmp, wherever it is and whatever its characters; the window says
    // which file it reads.
    void aGivenNameIsWhatRedrawsRead_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::newRow("spaces and other scripts") << QString() << QString::fromUtf8("my 写真 ü.bmp");
        QTest::newRow("relative, in another folder") << QStringLiteral("../elsewhere") << QStringLiteral("pic.bmp");
        QTest::newRow("absolute") << QStringLiteral("/") << QStringLiteral("pic.bmp");
    }
    void aGivenNameIsWhatRedrawsRead()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        WorkDir dir;
        QVERIFY(QDir().mkdir(QStringLiteral("here")));
        QVERIFY(QDir().mkdir(QStringLiteral("elsewhere")));
        QVERIFY(QDir::setCurrent(QStringLiteral("here")));
        writeBmp(QStringLiteral("110.bmp"), fixture(70, 64));
        const Pixmap mine = fixture(90, 80);
        const QString given = folder.isEmpty()          ? name
                              : folder == QLatin1String("/") ? QDir(dir.path()).absoluteFilePath(name)
                                                             : folder + u'/' + name;
        writeBmp(given, mine);

        TForm1 form;
        QVERIFY(showForm(form));
        form.setFileName(QFile::encodeName(given).toStdString());
        QVERIFY(accessibleDescription(&form).contains(given));
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        COMPARE_PICTURE(pictureOf(form), expectedPicture(kAreaWidth, kAreaHeight, mine, false));
        QTest::mouseClick(form.RadioGroup1->Item(12), Qt::LeftButton);
        COMPARE_PICTURE(pictureOf(form),
                        expectedPicture(kAreaWidth, kAreaHeight, mine, true, reference::kModes[12].formula));
        QVERIFY(form.Image1->Description().contains(given));
    }

    // A name that is no picture fails as 110.bmp would, the error naming it
    // as given, joined to the working folder.
    void aGivenNameFailsAs110Would_data()
    {
        QTest::addColumn<bool>("directory");
        QTest::newRow("missing") << false;
        QTest::newRow("a folder") << true;
    }
    void aGivenNameFailsAs110Would()
    {
        QFETCH(bool, directory);
        WorkDir dir;
        writeBmp(QStringLiteral("110.bmp"), fixture());
        const QString name = QString::fromUtf8("sub dir/写真.bmp");
        QVERIFY(QDir().mkdir(QStringLiteral("sub dir")));
        if (directory)
            QVERIFY(QDir().mkdir(name));
        TForm1 form;
        form.setFileName(QFile::encodeName(name).toStdString());
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        const auto seen = dialogs().take();
        QCOMPARE(seen.size(), std::size_t{1});
        QCOMPARE(seen[0].text, QString::fromUtf8("ファイル ") + QDir::currentPath() + u'/' + name +
                                   QString::fromUtf8(" は開けません。 ") +
                                   QString::fromLocal8Bit(std::strerror(directory ? EISDIR : ENOENT)) + u' ');
        QVERIFY(form.Image1->Picture()->Empty());
    }

    // One local file dropped onto the window is the picture from the next
    // redraw on; the drop itself draws nothing, and nothing else is taken.
    void aDroppedFileIsThePictureFromTheNextRedraw()
    {
        WorkDir dir;
        writeBmp(QStringLiteral("110.bmp"), fixture(70, 64));
        const Pixmap mine = fixture(90, 80);
        const QString path = QDir::current().absoluteFilePath(QString::fromUtf8("dropped 画像.bmp"));
        writeBmp(path, mine);
        TForm1 form;
        QVERIFY(showForm(form));
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        const Pixmap before = pictureOf(form);

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QVERIFY(dropOnto(form, data));
        QCOMPARE(QFile::decodeName(form.FileName().c_str()), path);
        QVERIFY(accessibleDescription(&form).contains(path));
        COMPARE_PICTURE(pictureOf(form), before);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        COMPARE_PICTURE(pictureOf(form), expectedPicture(kAreaWidth, kAreaHeight, mine, false));
    }

    void whatIsNoLocalFileIsRefused_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("actions");
        const QUrl local = QUrl::fromLocalFile(QStringLiteral("/tmp/x.bmp"));
        QTest::newRow("a web address") << QList<QUrl>{QUrl(QStringLiteral("https://example.org/x.bmp"))} << QString()
                                       << int(Qt::CopyAction);
        QTest::newRow("another machine's file") << QList<QUrl>{QUrl(QStringLiteral("file://otherhost/x.bmp"))}
                                                << QString() << int(Qt::CopyAction);
        QTest::newRow("two files") << QList<QUrl>{local, local} << QString() << int(Qt::CopyAction);
        QTest::newRow("text") << QList<QUrl>{} << QStringLiteral("/tmp/x.bmp") << int(Qt::CopyAction);
        // A source told "move" would delete the file it gave.
        QTest::newRow("a move only") << QList<QUrl>{local} << QString() << int(Qt::MoveAction);
    }
    void whatIsNoLocalFileIsRefused()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, text);
        QFETCH(int, actions);
        TForm1 form;
        QVERIFY(showForm(form));
        const QString before = accessibleDescription(&form);
        QMimeData data;
        if (!urls.isEmpty())
            data.setUrls(urls);
        if (!text.isEmpty())
            data.setText(text);
        QVERIFY(!dropOnto(form, data, Qt::DropActions(actions)));
        QCOMPARE(form.FileName(), std::string("110.bmp"));
        QCOMPARE(accessibleDescription(&form), before);
    }

    // The name's bytes as the address carries them, also where they are no
    // UTF-8 (a name made in another locale's encoding).
    void aDroppedNameKeepsItsBytes()
    {
        TForm1 form;
        QVERIFY(showForm(form));
        QMimeData data;
        data.setData(QStringLiteral("text/uri-list"), "file:///tmp/%A4%B3%A4%EC.bmp\r\n");
        QVERIFY(dropOnto(form, data));
        QCOMPARE(form.FileName(), std::string("/tmp/\xA4\xB3\xA4\xEC.bmp"));
    }
};

COPYMODE_WIDGET_TEST_MAIN(PictureTest)
#include "tst_picture.moc"
