// The console's one window. Its handlers keep the names of the controls and events they serve and
// are thin: they read the controls, call protocol/ or serial/, and show the result.
#pragma once

#include "form_state.h"
#include "receiver.h"
#include "tcomm.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class FrameListModel;
class KeyButton;
class LabelGlyphs;
class NameLabel;
namespace Ui
{
class TForm1;
}

class TForm1 : public QWidget
{
    Q_OBJECT
public:
    // startDevice is the port FormCreate opens; the shipped program always starts on "Com1".
    // Tests point it at a pseudo-terminal or at a name that surely does not exist.
    explicit TForm1(QWidget *parent = nullptr);
    explicit TForm1(const QString &startDevice, QWidget *parent = nullptr);
    ~TForm1() override;

    const trevalo::FormState &FormState() const { return state_; }
    TComm &Comm1() { return comm1_; }
    FrameListModel &ListModel() { return *listModel_; }

    // Handlers.
    void FormCreate();
    void DeviceChange();
    void Baud_rateChange();
    void ParityChange();
    void DataBitsChange();
    void StopBitsChange();
    void RadioButton1Click();
    void RadioButton2Click();
    void PressKey(int key);
    void Button6Click();
    void CopyToSlot(int k);
    void ReplaySlot(int k);
    void Button12Click();
    void Comm1RxChar(TComm *sender, int count);
    void ListBox1Click();
    void ListBox1DblClick();

private:
    class SenderIo;
    class RxSink;
    class PaintPacer;

    void ConnectHandlers();
    // Connects a signal to a handler that runs through Guarded(). handler is a handler of this
    // class (&TForm1::Button6Click) or a callable taking the window, for families that bind a
    // number ([key](TForm1 *form) { form->PressKey(key); }); the signal's arguments are not passed.
    template <typename Sender, typename Signal, typename Handler>
    void connectGuarded(Sender *sender, Signal signal, Handler handler);
    // Runs a handler; an error it raises ends it and reaches the standard error box. It holds the
    // port's receiving (TComm::ReceiveHold), box included: frames that arrive meanwhile are taken
    // in, in order, as soon as it has returned, and the receive handler never runs in the middle
    // of another one.
    void Guarded(const std::function<void()> &handler);
    void OpenWithWarning(const QString &messageStart);

    std::unique_ptr<Ui::TForm1> ui_;
    TComm comm1_;
    trevalo::FormState state_;
    FrameListModel *listModel_ = nullptr;
    PaintPacer *paintPacer_ = nullptr;   // a child of the window
    LabelGlyphs *labelGlyphs_ = nullptr; // a child of the window
    std::unique_ptr<SenderIo> senderIo_;
    std::unique_ptr<RxSink> rxSink_;
    std::array<KeyButton *, 51> keyButtons_{};
    std::array<NameLabel *, 51> nameLabels_{};
    std::array<QLineEdit *, 51> codeEdits_{};
    std::array<QLineEdit *, 5> slotEdits_{};
    std::array<QLabel *, trevalo::kStatusItemCount> statusLabels_{};
};
