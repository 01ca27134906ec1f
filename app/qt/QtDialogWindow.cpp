#include "QtDialogWindow.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <exception>
#include <initializer_list>

#include "FileFilter.h"
#include "PortComboBox.h"
#include "ShowErrors.h"

namespace {

constexpr int kDialogWidth = 290;
constexpr int kDialogHeightEnglish = 134;
constexpr int kDialogHeightGerman = 132;
// The closed port list is as high as the buttons beside it; 62 is the height with the
// list dropped down.
constexpr int kComboHeight = 14;
constexpr int kComboListHeight = 62;
constexpr int kPointSize = 8;

// Dialog units from the font's average character width and height, as dialog templates
// define them: x = units * width / 4, y = units * height / 8.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        const int alphabet = metrics.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        baseWidth = (alphabet / 26 + 1) / 2;
        baseHeight = metrics.height();
    }
    int X(int units) const { return (units * baseWidth + 2) / 4; }
    int Y(int units) const { return (units * baseHeight + 4) / 8; }
    QRect Rect(int x, int y, int width, int height) const {
        return QRect(X(x), Y(y), X(width), Y(height));
    }

private:
    int baseWidth;
    int baseHeight;
};

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* MakeLabel(QWidget* parent, const QString& text, Qt::Alignment alignment, bool sunken) {
    auto* label = new QLabel(text, parent);
    // "<COM3> communication error" must not be read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(alignment | Qt::AlignTop);
    if (sunken) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setLineWidth(1);
    }
    return label;
}

}  // namespace

void QtDialogWindow::MessageBoxWindow::showEvent(QShowEvent* event) {
    // The box takes its final size and Qt places it over its parent here; only then is
    // its size known for centring it.
    QMessageBox::showEvent(event);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (centreOnScreen && screen != nullptr) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

// The artwork lives in a static library: without a reference the linker would drop it.
static void InitArtwork() {
    Q_INIT_RESOURCE(vandrel);
}

QtDialogWindow::QtDialogWindow(Language language, const std::string& commandLineTail)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    InitArtwork();
    if (language == Language::German &&
        qtTranslator.load(QStringLiteral("qtbase_de"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&qtTranslator);
    }
    BuildControls(language);
    logic = std::make_unique<CVandrelDlg>(*this, language, commandLineTail);
    QCoreApplication::instance()->installEventFilter(this);
}

QtDialogWindow::~QtDialogWindow() {
    QCoreApplication::instance()->removeEventFilter(this);
    // The base class hides the window after this object is gone, which moves the focus:
    // nothing of that may reach the logic any more.
    for (QObject* control : std::initializer_list<QObject*>{pathBox, portList, browseButton,
                                                            cancelButton, updateButton}) {
        control->disconnect(this);
    }
    portList->SetHandlers(nullptr, nullptr, nullptr);
}

void QtDialogWindow::BuildControls(Language language) {
    QFont dialogFont = QApplication::font();
    dialogFont.setPointSize(kPointSize);
    setFont(dialogFont);
    const DialogUnits du(dialogFont);

    setWindowTitle(QStringLiteral("Firmware Update (Version " VANDREL_VERSION ")"));
    QIcon icon;
    icon.addFile(QStringLiteral(":/vandrel/icon-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/vandrel/icon-16.png"), QSize(16, 16));
    // Qt has no minimised client area to paint: the window system shows this icon.
    setWindowIcon(icon);
    setFixedSize(du.X(kDialogWidth),
                 du.Y(language == Language::German ? kDialogHeightGerman : kDialogHeightEnglish));

    // Created in the template's order, which is also the tab order.
    pathBox = new QLineEdit(this);
    pathBox->setGeometry(du.Rect(7, 7, 219, 14));
    controls[kIdPath] = pathBox;

    browseButton = new QPushButton(QString::fromUtf8(BrowseButtonText(language)), this);
    browseButton->setGeometry(du.Rect(233, 7, 50, 14));
    // A focused button is the one that Enter presses, and is drawn so.
    browseButton->setAutoDefault(true);
    controls[kIdBrowse] = browseButton;

    portList = new PortComboBox(this);
    portList->setGeometry(du.Rect(63, 25, 163, kComboHeight));
    const int itemHeight = QFontMetrics(dialogFont).height() + 2;
    portList->setMaxVisibleItems(std::max(1, du.Y(kComboListHeight - kComboHeight) / itemHeight));
    controls[kIdPortList] = portList;

    cancelButton = new QPushButton(QString::fromUtf8(CancelButtonText(language)), this);
    cancelButton->setGeometry(du.Rect(233, 24, 50, 14));
    cancelButton->setAutoDefault(true);
    controls[kIdCancel] = cancelButton;

    updateButton = new QPushButton(QStringLiteral("Update"), this);
    updateButton->setGeometry(du.Rect(233, 112, 50, 14));
    updateButton->setAutoDefault(false);
    updateButton->setDefault(true);
    updateButton->setEnabled(false);
    controls[kIdUpdate] = updateButton;

    MakeLabel(this, QStringLiteral("COM Port"), Qt::AlignLeft, false)
        ->setGeometry(du.Rect(7, 28, 44, 8));

    auto* zevrinLogo = new QLabel(this);
    zevrinLogo->setPixmap(QPixmap(QStringLiteral(":/vandrel/zevrin-logo.png")));
    zevrinLogo->setGeometry(QRect(QPoint(du.X(7), du.Y(107)), zevrinLogo->pixmap().size()));
    controls[kIdZevrinLogo] = zevrinLogo;

    progressBar = new QProgressBar(this);
    progressBar->setGeometry(du.Rect(7, 89, 276, 14));
    progressBar->setTextVisible(false);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    controls[kIdProgress] = progressBar;

    const struct {
        int id;
        const char* text;
        Qt::Alignment alignment;
        QRect rect;
    } texts[] = {
        {kIdStatus, "x", Qt::AlignLeft, du.Rect(8, 43, 275, 24)},
        {kIdVersion, "v", Qt::AlignLeft, du.Rect(56, 73, 103, 11)},
        {kIdBaud, "9600 Baud", Qt::AlignHCenter, du.Rect(165, 73, 62, 11)},
        {kIdErase, "Erased", Qt::AlignHCenter, du.Rect(234, 73, 49, 11)},
    };
    for (const auto& text : texts) {
        QLabel* label = MakeLabel(this, QString::fromUtf8(text.text), text.alignment, true);
        label->setGeometry(text.rect);
        controls[text.id] = label;
    }

    auto* morvanlekLogo = new QLabel(this);
    morvanlekLogo->setPixmap(QPixmap(QStringLiteral(":/vandrel/morvanlek-logo.png")));
    morvanlekLogo->setGeometry(QRect(QPoint(du.X(7), du.Y(107)), morvanlekLogo->pixmap().size()));
    controls[kIdMorvanlekLogo] = morvanlekLogo;

    MakeLabel(this, QStringLiteral("Bootloader :"), Qt::AlignLeft, false)
        ->setGeometry(du.Rect(7, 75, 44, 8));

    setTabOrder(pathBox, browseButton);
    setTabOrder(browseButton, portList);
    setTabOrder(portList, cancelButton);
    setTabOrder(cancelButton, updateButton);

    connect(updateButton, &QPushButton::clicked, this,
            [this] { RunUpdate([this] { logic->OnUpdatePressed(); }); });
    connect(cancelButton, &QPushButton::clicked, this, &QtDialogWindow::reject);
    connect(browseButton, &QPushButton::clicked, this,
            [this] { Forward([this] { logic->OnBrowse(); }); });
    // Only the user's pick counts, not a selection the program makes.
    connect(portList, &QComboBox::activated, this,
            [this](int index) { Forward([this, index] { logic->OnPortSelected(index); }); });
    // Only typing counts; texts set by the program do not reach the logic. Return never
    // reaches the box (the dialog's key handling takes it), so editingFinished is the
    // focus leaving.
    connect(pathBox, &QLineEdit::textEdited, this, [this](const QString& text) {
        const std::string typed = text.toStdString();
        Forward([this, &typed] { logic->OnPathEdited(typed); });
    });
    connect(pathBox, &QLineEdit::editingFinished, this, [this] {
        Forward([this] { logic->OnPathFocusLost(); });
        PostFocusSettled();
    });
    portList->SetHandlers(
        [this](bool byUser) {
            Forward([this, byUser] { logic->OnPortListFocus(byUser); });
            PostFocusSettled();
        },
        [this] { Forward([this] { logic->OnPortListFocusLost(); }); },
        [this] { Forward([this] { logic->OnPortListDropDown(); }); });
}

void QtDialogWindow::Initialize() {
    Forward([this] { logic->OnInitDialog(); });
}

int QtDialogWindow::RunModal() {
    Initialize();
    return exec();
}

QWidget* QtDialogWindow::Control(int id) const {
    const auto found = controls.find(id);
    return found == controls.end() ? nullptr : found->second;
}

void QtDialogWindow::RunUpdate(const std::function<void()>& handler) {
    // A key or click inside a run (Cancel) belongs to that run: the window ends when the
    // outermost handler returns.
    const bool outer = updating;
    updating = true;
    Forward(handler);
    updating = outer;
    if (!outer && endAfterUpdate) {
        const int result = *endAfterUpdate;
        endAfterUpdate.reset();
        done(result);
    }
}

void QtDialogWindow::Forward(const std::function<void()>& handler) {
    RunShowingErrors(handler, logic->language,
                     [this](const std::string& text) { MessageBox(text, BoxKind::Error); });
}

void QtDialogWindow::SetControlText(int id, const std::string& text) {
    QWidget* control = Control(id);
    const QString qtext = FromUtf8(text);
    if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(qtext);
        if (id != kIdStatus) {
            FitOneLine(label);
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(qtext);
        // Show the start of the text (the firmware's name), not its trailing blanks.
        edit->setCursorPosition(0);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(qtext);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        combo->setEditText(qtext);
    }
    ShowNow(control);
}

void QtDialogWindow::FitOneLine(QLabel* label) {
    // The small fields hold one word or two ("Fehlgeschlagen"): a text wider than the field
    // is drawn smaller rather than cut or wrapped.
    QFont font = this->font();
    const int room = label->contentsRect().width() - 2;
    while (font.pointSizeF() > 5 && QFontMetrics(font).horizontalAdvance(label->text()) > room) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    label->setFont(font);
}

void QtDialogWindow::EnableControl(int id, bool enable) {
    if (QWidget* control = Control(id)) {
        control->setEnabled(enable);
        ShowNow(control);
    }
}

bool QtDialogWindow::IsControlEnabled(int id) {
    const QWidget* control = Control(id);
    return control != nullptr && control->isEnabled();
}

int QtDialogWindow::FocusedControl() {
    // The dialog's own focus widget, also while a box or another program is active.
    for (const QWidget* widget = focusWidget(); widget != nullptr && widget != this;
         widget = widget->parentWidget()) {
        for (const auto& [id, control] : controls) {
            if (control == widget) {
                return id;
            }
        }
    }
    return 0;
}

bool QtDialogWindow::FocusControl(int id) {
    QWidget* control = Control(id);
    if (control == nullptr || !control->isEnabled() || control->isHidden() ||
        control->focusPolicy() == Qt::NoFocus) {
        return false;
    }
    control->setFocus(Qt::OtherFocusReason);
    return true;
}

void QtDialogWindow::PostFocusSettled() {
    if (focusSettledPosted) {
        return;
    }
    focusSettledPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            focusSettledPosted = false;
            Forward([this] { logic->OnFocusSettled(); });
        },
        Qt::QueuedConnection);
}

void QtDialogWindow::ShowNow(QWidget* control) {
    if (control != nullptr && control->isVisible()) {
        control->repaint();
    }
}

void QtDialogWindow::ShowControl(int id, bool show) {
    if (QWidget* control = Control(id)) {
        control->setVisible(show);
    }
}

void QtDialogWindow::ComboResetContent() {
    portList->clear();
}

void QtDialogWindow::ComboAddString(const std::string& text) {
    portList->addItem(FromUtf8(text));
}

void QtDialogWindow::ComboSetCurSel(int index) {
    portList->setCurrentIndex(index);
}

int QtDialogWindow::ComboGetCount() {
    return portList->count();
}

std::string QtDialogWindow::ComboGetText(int index) {
    return portList->itemText(index).toStdString();
}

void QtDialogWindow::ProgressSetRange(int lower, int upper) {
    // An empty range would make Qt show a busy indicator instead of an empty bar.
    progressBar->setRange(lower, std::max(upper, lower + 1));
}

void QtDialogWindow::ProgressSetStep(int step) {
    progressStep = step;
}

void QtDialogWindow::ProgressSetPos(int position) {
    // Qt ignores a value outside the range; a progress control takes the nearest end.
    progressBar->setValue(std::clamp(position, progressBar->minimum(), progressBar->maximum()));
}

void QtDialogWindow::ProgressStepIt() {
    const long long next = static_cast<long long>(progressBar->value()) + progressStep;
    progressBar->setValue(static_cast<int>(
        std::clamp<long long>(next, progressBar->minimum(), progressBar->maximum())));
}

void QtDialogWindow::MessageBox(const std::string& text, BoxKind kind) {
    // The dialog's caption: a box titled with the executable's name would not be
    // recognisable as the updater's, least of all the reminder that comes before the
    // dialog itself.
    const QString caption = windowTitle();
    const QMessageBox::Icon icon = kind == BoxKind::Information ? QMessageBox::Information
                                   : kind == BoxKind::Warning   ? QMessageBox::Warning
                                                                : QMessageBox::Critical;
    if (messageBoxHandler) {
        messageBoxHandler(caption, FromUtf8(text), icon);
        return;
    }
    MessageBoxWindow box(icon, caption, FromUtf8(text), QMessageBox::Ok, this);
    ShowBox(box);
}

bool QtDialogWindow::AskYesNo(const std::string& text) {
    const QString caption = windowTitle();
    if (questionHandler) {
        return questionHandler(caption, FromUtf8(text));
    }
    MessageBoxWindow box(QMessageBox::Question, caption, FromUtf8(text),
                         QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return ShowBox(box) == QMessageBox::Yes;
}

int QtDialogWindow::ShowBox(MessageBoxWindow& box) {
    box.setTextFormat(Qt::PlainText);
    // Centred on a hidden dialog, the box would sit where the dialog is not yet: in a
    // corner of the screen.
    box.centreOnScreen = !isVisible();
    return box.exec();
}

std::optional<std::string> QtDialogWindow::FileOpenDialog(const std::string& filter,
                                                          const std::string& defaultExtension) {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(FromUtf8(QtFileFilter(filter)));
    dialog.setDefaultSuffix(FromUtf8(DefaultSuffix(defaultExtension)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return QDir::toNativeSeparators(dialog.selectedFiles().front()).toStdString();
}

bool QtDialogWindow::PumpWaitingMessages() {
    pumping = true;
    quitWhilePumping = false;
    QCoreApplication::processEvents();
    pumping = false;
    return quitWhilePumping;
}

bool QtDialogWindow::IsEnterForDialog(QObject* watched, QEvent* event) const {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto* key = static_cast<const QKeyEvent*>(event);
    const bool plain = key->modifiers() == Qt::NoModifier ||
                       (key->key() == Qt::Key_Enter && key->modifiers() == Qt::KeypadModifier);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || !plain) {
        return false;
    }
    // The list's popup and every box are windows of their own and keep their keys.
    const auto* widget = qobject_cast<const QWidget*>(watched);
    return widget != nullptr && widget->window() == this && !portList->view()->isVisible();
}

bool QtDialogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (IsEnterForDialog(watched, event)) {
        const bool repeated = static_cast<const QKeyEvent*>(event)->isAutoRepeat();
        const int focused = FocusedControl();
        RunUpdate([this, focused, repeated] { logic->OnEnterKey(focused, repeated); });
        return true;
    }
    if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit) {
        return QDialog::eventFilter(watched, event);
    }
    if (pumping) {
        quitWhilePumping = true;
    }
    // The logic decides: at once, or once a run has ended.
    Forward([this] { logic->OnQuitRequested(); });
    return true;
}

void QtDialogWindow::EndDialog(int result) {
    // Closing the window under a running update would leave it without its controls.
    if (updating) {
        endAfterUpdate = result;
        return;
    }
    done(result);
}

void QtDialogWindow::reject() {
    Forward([this] { logic->OnCancel(); });
}
