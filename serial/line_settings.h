// The line settings of TComm as QSerialPort takes them.
#pragma once

#include "tcomm.h"

#include <QSerialPort>

#include <optional>

// Baud rate in bits per second (br56000 is 56000, br128000 128000 ...).
qint32 QtBaudRate(TBaudrate value);
QSerialPort::Parity QtParity(TParity value);
// Nothing for da4: QSerialPort has no four-bit characters.
std::optional<QSerialPort::DataBits> QtDataBits(TDatabits value);
QSerialPort::StopBits QtStopBits(TStopbits value);
// fcDefault keeps `systemDefault`, the handshake the system has set for the port. Nothing for
// fcDTR: QSerialPort has no DTR/DSR handshake.
std::optional<QSerialPort::FlowControl> QtFlowControl(TFlowControl value,
                                                      QSerialPort::FlowControl systemDefault);
