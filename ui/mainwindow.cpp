#include "mainwindow.h"

#include "cspinedit.h"
#include "formlook.h"
#include "framelist.h"
#include "keybutton.h"
#include "keys.h"
#include "messageboxes.h"
#include "namelabel.h"
#include "ui_tform1.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>

#include <exception>
#include <string>

namespace
{

// Return or Enter in the port list's text would make QComboBox report the text as picked when it
// equals an item, and the port would be closed and opened again (DTR drops, bytes in flight are
// lost). Only a pick from the list and a change of the text choose a port.
class IgnoreReturn final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

std::string ToStd(const QString &text)
{
    return text.toStdString();
}
QString FromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

// The key sender's view of the window and the port.
class TForm1::SenderIo : public trevalo::SenderIo
{
public:
    explicit SenderIo(TForm1 &form) : form_(form) {}

    void WriteByte(std::uint8_t byte) override { form_.comm1_.Write(&byte, 1); }
    void PlainMessage(const std::string &text) override { AppMessageBoxes().Plain(FromStd(text)); }
    void Warning(const std::string &text) override { AppMessageBoxes().Warning(FromStd(text)); }
    bool PauseSelected() override { return !form_.ui_->RadioButton4->isChecked(); }
    // The replay holds the window for its whole run, pauses included, without processing events.
    void Pause() override { trevalo::SleepMilliseconds(50); }

private:
    TForm1 &form_;
};

// The receiver's view of the window. Lines and label texts of one receive call are published
// together when the call ends: nothing is painted in between, so the operator sees the same, and a
// flood costs one model update per call instead of one per frame.
class TForm1::RxSink : public trevalo::RxSink
{
public:
    explicit RxSink(TForm1 &form) : form_(form) {}

    void InsertLine(std::string_view hexLine) override { form_.listModel_->queueLine(hexLine); }

    void SetStatusText(trevalo::StatusLabel label, std::string_view text) override
    {
        const auto i = static_cast<std::size_t>(label);
        pending_[i].assign(text.data(), text.size());
        dirty_[i] = true;
    }

    void Publish()
    {
        form_.listModel_->flush();
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (!dirty_[i])
                continue;
            dirty_[i] = false;
            QLabel *label = form_.statusLabels_[i];
            const QString text =
                QString::fromLatin1(pending_[i].data(), qsizetype(pending_[i].size()));
            if (label->text() != text) {
                label->setText(text);
                label->adjustSize(); // the status labels size themselves to their text
            }
        }
    }

private:
    TForm1 &form_;
    std::array<std::string, trevalo::kStatusLabelCount> pending_;
    std::array<bool, trevalo::kStatusLabelCount> dirty_{};
};

TForm1::TForm1(QWidget *parent) : TForm1(QStringLiteral("Com1"), parent) {}

TForm1::TForm1(const QString &startDevice, QWidget *parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()),
      senderIo_(std::make_unique<SenderIo>(*this)), rxSink_(std::make_unique<RxSink>(*this))
{
    ui_->setupUi(this);
    ApplyFormLook(this);
    listModel_ = new FrameListModel(this);
    ui_->ListBox1->setModel(listModel_);

    for (int key = 1; key <= trevalo::kKeyCount; ++key) {
        const auto i = std::size_t(key - 1);
        keyButtons_[i] = findChild<KeyButton *>(QStringLiteral("SpeedButton%1").arg(key));
        nameLabels_[i] =
            findChild<NameLabel *>(QStringLiteral("Label%1").arg(trevalo::NameLabelNumber(key)));
        codeEdits_[i] =
            findChild<QLineEdit *>(QStringLiteral("Edit%1").arg(trevalo::CodeEditNumber(key)));
    }
    slotEdits_ = {ui_->Edit1, ui_->Edit2, ui_->Edit3, ui_->Edit4, ui_->Edit5};
    statusLabels_ = {ui_->Tray_Status,    ui_->Disc_Type,      ui_->Play_Mode,
                     ui_->PCB_Status,     ui_->Power_Status,   ui_->Repeat_Status,
                     ui_->Title_Number,   ui_->Chapter_Number, ui_->Hours_Number,
                     ui_->Minutes_Number, ui_->Seconds_Number};

    // The port list takes typed text as a device name as it stands: no completion, and typed
    // text never becomes a new item.
    ui_->Device->setCompleter(nullptr);
    ui_->Device->setInsertPolicy(QComboBox::NoInsert);
    ui_->Device->lineEdit()->installEventFilter(new IgnoreReturn(ui_->Device));

    comm1_.SetDeviceName(startDevice);
    comm1_.SetErrorHandler([](const std::exception &error) { ShowStandardError(error); });
    ConnectHandlers();

    // The window's creation event runs after the whole construction, before it is shown.
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::Guarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &error) {
        ShowStandardError(error);
    }
}

void TForm1::ConnectHandlers()
{
    for (int key = 1; key <= trevalo::kKeyCount; ++key) {
        const auto i = std::size_t(key - 1);
        connect(keyButtons_[i], &QAbstractButton::clicked, this,
                [this, key] { Guarded([this, key] { PressKey(key); }); });
        // A double-click on a name acts as a click on its key's button.
        connect(nameLabels_[i], &NameLabel::doubleClicked, this,
                [this, key] { Guarded([this, key] { PressKey(key); }); });
    }
    connect(ui_->RadioButton1, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            Guarded([this] { RadioButton1Click(); });
    });
    connect(ui_->RadioButton2, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked)
            Guarded([this] { RadioButton2Click(); });
    });

    // Once per pick (the same item again included) and once per typed, deleted or pasted change.
    connect(ui_->Device, &QComboBox::textActivated, this,
            [this] { Guarded([this] { DeviceChange(); }); });
    connect(ui_->Device->lineEdit(), &QLineEdit::textEdited, this,
            [this] { Guarded([this] { DeviceChange(); }); });
    connect(ui_->Baud_rate, &QComboBox::currentIndexChanged, this,
            [this] { Guarded([this] { Baud_rateChange(); }); });
    connect(ui_->Parity, &QComboBox::currentIndexChanged, this,
            [this] { Guarded([this] { ParityChange(); }); });
    connect(ui_->DataBits, &QComboBox::currentIndexChanged, this,
            [this] { Guarded([this] { DataBitsChange(); }); });
    connect(ui_->StopBits, &QComboBox::currentIndexChanged, this,
            [this] { Guarded([this] { StopBitsChange(); }); });

    connect(ui_->Button6, &QPushButton::clicked, this,
            [this] { Guarded([this] { Button6Click(); }); });
    const std::array<QPushButton *, 5> copyButtons = {ui_->Button7, ui_->Button8, ui_->Button9,
                                                      ui_->Button10, ui_->Button11};
    const std::array<QPushButton *, 5> commandButtons = {ui_->Button1, ui_->Button2, ui_->Button3,
                                                         ui_->Button4, ui_->Button5};
    for (int k = 1; k <= trevalo::kSlotCount; ++k) {
        connect(copyButtons[std::size_t(k - 1)], &QPushButton::clicked, this,
                [this, k] { Guarded([this, k] { CopyToSlot(k); }); });
        connect(commandButtons[std::size_t(k - 1)], &QPushButton::clicked, this,
                [this, k] { Guarded([this, k] { ReplaySlot(k); }); });
    }
    connect(ui_->Button12, &QPushButton::clicked, this,
            [this] { Guarded([this] { Button12Click(); }); });

    // TComm catches what this handler raises itself (see SetErrorHandler above).
    connect(&comm1_, &TComm::OnRxChar, this, &TForm1::Comm1RxChar);
    connect(&comm1_, &TComm::PortLost, this, &TForm1::PortLost);

    connect(ui_->ListBox1, &FrameListView::lineClicked, this,
            [this] { Guarded([this] { ListBox1Click(); }); });
    connect(ui_->ListBox1, &FrameListView::lineDoubleClicked, this,
            [this] { Guarded([this] { ListBox1DblClick(); }); });
}

void TForm1::OpenWithWarning(const QString &messageStart)
{
    QString message = messageStart;
    comm1_.Open();
    message += comm1_.DeviceName();
    if (!comm1_.Enabled())
        AppMessageBoxes().Warning(message);
}

void TForm1::FormCreate()
{
    // A port that opens but refuses its settings raises an error; the rest of the start state is
    // still put in place, so that the window agrees with the immediate mode it shows.
    Guarded([this] { OpenWithWarning(QStringLiteral("not found this device \r")); });
    for (std::int32_t &code : state_.ComboCodes)
        code = 0;
    state_.ComboCount = 0;
    ui_->GroupBox1->setEnabled(false);
    state_.RxIndex = 0;
}

void TForm1::DeviceChange()
{
    comm1_.Close();
    comm1_.SetDeviceName(ui_->Device->currentText());
    OpenWithWarning(QStringLiteral("Not found this device \r"));
}

void TForm1::Baud_rateChange()
{
    static constexpr TBaudrate kRates[] = {br1200,  br2400,  br4800,  br9600,  br14400,
                                           br19200, br38400, br56000, br115200};
    const int index = ui_->Baud_rate->currentIndex();
    if (index >= 0 && index < int(std::size(kRates)))
        comm1_.SetBaudRate(kRates[index]);
}

void TForm1::ParityChange()
{
    static constexpr TParity kParities[] = {paEven, paMark, paNone, paOdd, paSpace};
    const int index = ui_->Parity->currentIndex();
    if (index >= 0 && index < int(std::size(kParities)))
        comm1_.SetParity(kParities[index]);
}

void TForm1::DataBitsChange()
{
    static constexpr TDatabits kBits[] = {da5, da6, da7, da8};
    const int index = ui_->DataBits->currentIndex();
    if (index >= 0 && index < int(std::size(kBits)))
        comm1_.SetDatabits(kBits[index]);
}

void TForm1::StopBitsChange()
{
    // "1.5" selects two stop bits and "2" changes nothing, as the list has always done.
    const int index = ui_->StopBits->currentIndex();
    if (index == 0)
        comm1_.SetStopbits(sb10);
    else if (index == 1)
        comm1_.SetStopbits(sb20);
}

void TForm1::RadioButton1Click()
{
    ui_->GroupBox1->setEnabled(false);
}

void TForm1::RadioButton2Click()
{
    ui_->GroupBox1->setEnabled(true);
}

void TForm1::PressKey(int key)
{
    if (key < 1 || key > trevalo::kKeyCount)
        return;
    const std::string code = ToStd(codeEdits_[std::size_t(key - 1)]->text());
    const std::string shown = ToStd(ui_->Edit6->text());
    std::string comboText = shown;
    trevalo::PressKey(state_, code, ui_->RadioButton1->isChecked(), comboText, *senderIo_);
    if (comboText != shown)
        ui_->Edit6->setText(FromStd(comboText));
}

void TForm1::Button6Click()
{
    std::string comboText;
    trevalo::ClearCombination(state_, comboText);
    ui_->Edit6->setText(FromStd(comboText));
}

void TForm1::CopyToSlot(int k)
{
    std::string slotText;
    trevalo::CopyToSlot(state_, k, ToStd(ui_->Edit6->text()), slotText);
    slotEdits_[std::size_t(k - 1)]->setText(FromStd(slotText));
}

void TForm1::ReplaySlot(int k)
{
    trevalo::ReplaySlot(state_, k, *senderIo_);
}

void TForm1::Button12Click()
{
    // A mouse click has already moved the focus here, which brought the field into range; a
    // click made by the keyboard or the program must not send anything else either.
    ui_->CSpinEdit1->BringIntoRange();
    const std::uint8_t byte = trevalo::KeypadByte(ui_->CSpinEdit1->Value());
    comm1_.Write(&byte, 1);
}

void TForm1::Comm1RxChar(TComm *, int)
{
    // Whatever the handler got through is shown even when a read fails half-way.
    struct PublishOnExit {
        RxSink &sink;
        ~PublishOnExit() { sink.Publish(); }
    } publish{*rxSink_};
    trevalo::Comm1RxChar(state_, comm1_, *rxSink_);
}

void TForm1::ListBox1Click()
{
    const int row = ui_->ListBox1->selectedRow();
    if (row < 0 || row >= listModel_->lineCount())
        throw std::out_of_range("List index out of bounds (" + std::to_string(row) + ")");
    ui_->Edit58->setText(listModel_->lineText(row));
}

void TForm1::ListBox1DblClick()
{
    listModel_->clear();
}

void TForm1::PortLost(const QString &message, bool raisedByWrite)
{
    // A key press that met the vanished device has shown its write error: that box is the
    // operator's news of the loss, and a second one for the same pulled cable would be noise.
    if (!raisedByWrite)
        ShowStandardError(message);
}
