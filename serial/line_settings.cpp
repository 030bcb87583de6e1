/*
 * Translates the port's own line-setting enums into the numbers and QSerialPort values Qt takes,
 * one stateless switch per setting. Where Qt has no counterpart the result is an empty optional,
 * so a caller must test it before using the value.
 */
#include "line_settings.h"

qint32 QtBaudRate(TBaudrate value)
{
    switch (value) {
    case br110:
        return 110;
    case br300:
        return 300;
    case br600:
        return 600;
    case br1200:
        return 1200;
    case br2400:
        return 2400;
    case br4800:
        return 4800;
    case br9600:
        return 9600;
    case br14400:
        return 14400;
    case br19200:
        return 19200;
    case br38400:
        return 38400;
    case br56000:
        return 56000;
    case br57600:
        return 57600;
    case br115200:
        return 115200;
    case br128000:
        return 128000;
    case br256000:
        return 256000;
    }
    // The same rate as the default in LineSettings.
    return 4800; // not reached: every member is listed
}

QSerialPort::Parity QtParity(TParity value)
{
    switch (value) {
    case paNone:
        return QSerialPort::NoParity;
    case paOdd:
        return QSerialPort::OddParity;
    case paEven:
        return QSerialPort::EvenParity;
    case paMark:
        return QSerialPort::MarkParity;
    case paSpace:
        return QSerialPort::SpaceParity;
    }
    // Reached just by a number cast to TParity that names no member; space parity is also the
    // LineSettings default.
    return QSerialPort::SpaceParity;
}

std::optional<QSerialPort::DataBits> QtDataBits(TDatabits value)
{
    switch (value) {
    // QSerialPort starts at five data bits, so four can't be expressed.
    case da4:
        return std::nullopt;
    case da5:
        return QSerialPort::Data5;
    case da6:
        return QSerialPort::Data6;
    case da7:
        return QSerialPort::Data7;
    case da8:
        return QSerialPort::Data8;
    }
    // A value outside the enum gets the same answer as da4.
    return std::nullopt;
}

QSerialPort::StopBits QtStopBits(TStopbits value)
{
    switch (value) {
    case sb10:
        return QSerialPort::OneStop;
    case sb15:
        return QSerialPort::OneAndHalfStop;
    case sb20:
        return QSerialPort::TwoStop;
    }
    return QSerialPort::OneStop;
}

std::optional<QSerialPort::FlowControl> QtFlowControl(TFlowControl value,
                                                      QSerialPort::FlowControl systemDefault)
{
    switch (value) {
    case fcNone:
        return QSerialPort::NoFlowControl;
    case fcCTS:
        return QSerialPort::HardwareControl;
    // QSerialPort's hardware control means RTS/CTS, so a DTR handshake has no value to map to.
    case fcDTR:
        return std::nullopt;
    case fcSoftware:
        return QSerialPort::SoftwareControl;
    // The port's own handshake isn't known here; the caller supplies it and gets it back
    // unchanged.
    case fcDefault:
        return systemDefault;
    }
    return std::nullopt;
}
