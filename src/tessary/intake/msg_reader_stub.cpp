// Built without the .msg reader: it reports itself unavailable, and the parser keeps the mail
// file as the source mail without reading it.
#include "tessary/intake/msg_reader.h"

namespace tessary::msg {

bool is_msg_reader_available()
{
    return false;
}

QString msg_reader_unavailable_reason()
{
    return QStringLiteral("この版は .msg 読み取り機能なしでビルドされています");
}

QString msg_reader_version()
{
    return {};
}

void set_msg_reader_forced_unavailable(bool)
{
}

std::unique_ptr<MsgMessage> MsgMessage::open(const QString&)
{
    throw MsgReaderError(msg_reader_unavailable_reason());
}

} // namespace tessary::msg
