#include "tessary/intake/cfb_directory.h"

#include "tessary/core/strings.h"
#include "tessary/intake/msg_reader.h"

#include <QtEndian>

#include <vector>

namespace tessary::cfb {

namespace {

constexpr quint32 NOSTREAM = 0xFFFFFFFFu;
constexpr quint32 MAXREGSECT = 0xFFFFFFFAu; // sector numbers from here on are special values
constexpr qsizetype HEADER_SIZE = 512;
constexpr qsizetype ENTRY_SIZE = 128;
constexpr int HEADER_DIFAT = 109;

constexpr quint8 TYPE_STORAGE = 1;
constexpr quint8 TYPE_STREAM = 2;
constexpr quint8 TYPE_ROOT = 5;

// Offsets inside a directory entry.
constexpr int E_NAME_LEN = 64;
constexpr int E_TYPE = 66;
constexpr int E_COLOUR = 67;
constexpr int E_LEFT = 68;
constexpr int E_RIGHT = 72;
constexpr int E_CHILD = 76;
constexpr int E_START = 116;
constexpr int E_SIZE = 120;

[[noreturn]] void unreadable(const QString& detail)
{
    throw msg::MsgReaderError(S::fill(S::MAIL_MSG_DIR_UNREADABLE, {{"detail", detail}}));
}

[[noreturn]] void too_large(const QString& detail)
{
    throw msg::MsgReaderError(S::fill(S::MAIL_MSG_DIR_TOO_LARGE, {{"detail", detail}}));
}

quint32 u32(const QByteArray& b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

/// Sectors of the file as the reader addresses them: sector n starts after the header block.
class Sectors
{
public:
    Sectors(const QByteArray& bytes, int shift)
        : m_size(qsizetype(1) << shift), m_base(std::max(HEADER_SIZE, m_size))
    {
        m_count = bytes.size() > m_base ? quint64(bytes.size() - m_base) / quint64(m_size) : 0;
    }

    bool valid(quint32 n) const { return n < m_count; }
    qsizetype offset(quint32 n) const { return m_base + qsizetype(n) * m_size; }
    qsizetype size() const { return m_size; }
    quint64 count() const { return m_count; }

    /// A chain from the allocation table, each sector once. It ends at a special value, and
    /// also where it loops or leaves the file (*cut tells): a truncated or damaged file still
    /// gives what it holds.
    std::vector<quint32> chain(const std::vector<quint32>& fat, quint32 start, bool* cut) const
    {
        std::vector<quint32> out;
        std::vector<bool> seen(size_t(m_count), false);
        *cut = false;
        for (quint32 n = start; n < MAXREGSECT;) {
            if (!valid(n) || n >= fat.size() || seen[n]) {
                *cut = true;
                break;
            }
            seen[n] = true;
            out.push_back(n);
            n = fat[n];
        }
        return out;
    }

private:
    qsizetype m_size;
    qsizetype m_base;
    quint64 m_count = 0;
};

/// The sector allocation table, gathered from the header's list and the chained list sectors.
std::vector<quint32> read_fat(const QByteArray& bytes, const Sectors& sectors)
{
    // No more table sectors than the file's sectors need: a reader sizes buffers on its
    // stack by the table's claimed length.
    const quint32 fatSectors = u32(bytes, 0x2C);
    if (fatSectors == 0 || fatSectors > sectors.count() / quint64(sectors.size() / 4) + 2)
        unreadable(QStringLiteral("割り当て表の大きさが不正です"));
    std::vector<quint32> list;
    list.reserve(fatSectors);
    for (int i = 0; i < HEADER_DIFAT && list.size() < fatSectors; ++i)
        list.push_back(u32(bytes, 0x4C + 4 * i));
    const qsizetype perSector = sectors.size() / 4 - 1;
    quint32 next = u32(bytes, 0x44);
    std::vector<bool> seen(size_t(sectors.count()), false);
    while (list.size() < fatSectors) {
        if (!sectors.valid(next) || seen[next])
            unreadable(QStringLiteral("割り当て表の一覧が壊れています"));
        seen[next] = true;
        const qsizetype at = sectors.offset(next);
        for (qsizetype i = 0; i < perSector && list.size() < fatSectors; ++i)
            list.push_back(u32(bytes, at + 4 * i));
        next = u32(bytes, at + 4 * perSector);
    }
    std::vector<quint32> fat;
    fat.reserve(size_t(fatSectors) * size_t(sectors.size() / 4));
    for (const quint32 s : list) {
        // A listed sector that is free or past the end (writers round the count up) adds no
        // allocations.
        if (s >= MAXREGSECT || !sectors.valid(s)) {
            fat.insert(fat.end(), size_t(sectors.size() / 4), NOSTREAM);
            continue;
        }
        const qsizetype at = sectors.offset(s);
        for (qsizetype i = 0; i < sectors.size() / 4; ++i)
            fat.push_back(u32(bytes, at + 4 * i));
    }
    return fat;
}

QString entry_name(const QByteArray& bytes, qsizetype at)
{
    const int len = std::min<int>(qFromLittleEndian<quint16>(bytes.constData() + at + E_NAME_LEN), 64) / 2;
    QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + at), len);
    while (name.endsWith(QChar(0)))
        name.chop(1);
    return name;
}

/// Links a sorted run of entries into a balanced tree and answers its root.
quint32 balance(const std::vector<quint32>& run, qsizetype from, qsizetype to, std::vector<std::pair<quint32, quint32>>& links)
{
    if (from >= to)
        return NOSTREAM;
    const qsizetype mid = from + (to - from) / 2;
    links[size_t(mid)] = {balance(run, from, mid, links), balance(run, mid + 1, to, links)};
    return run[size_t(mid)];
}

} // namespace

DirectoryCheck repair_directory(QByteArray& bytes)
{
    static const QByteArray signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    if (bytes.size() < HEADER_SIZE || !bytes.startsWith(signature))
        unreadable(QStringLiteral("複合ファイルの署名がありません"));
    const int shift = qFromLittleEndian<quint16>(bytes.constData() + 0x1E);
    // 512- and 4096-byte sectors are what writers use; the bounds keep the arithmetic safe.
    if (shift < 7 || shift > 16)
        unreadable(QStringLiteral("セクターの大きさが不正です"));
    const Sectors sectors(bytes, shift);
    const std::vector<quint32> fat = read_fat(bytes, sectors);
    bool dirCut = false;
    const std::vector<quint32> dirChain = sectors.chain(fat, u32(bytes, 0x30), &dirCut);
    const qsizetype perSector = sectors.size() / ENTRY_SIZE;
    const quint64 slots = quint64(dirChain.size()) * quint64(perSector);
    const auto entryAt = [&](quint32 i) {
        return sectors.offset(dirChain[size_t(i / quint64(perSector))]) + qsizetype(i % quint64(perSector)) * ENTRY_SIZE;
    };
    if (slots == 0 || quint8(bytes.at(entryAt(0) + E_TYPE)) != TYPE_ROOT)
        unreadable(QStringLiteral("ルートの項目がありません"));

    // Streams below the cutoff lie in the mini stream, whose chains the reader checks itself.
    const quint32 cutoff = u32(bytes, 0x38);
    std::vector<quint32> stamp(size_t(sectors.count()), 0);
    quint32 generation = 0;
    const auto chain_holds = [&](quint32 start, quint32 size) {
        const quint64 needed = (quint64(size) + quint64(sectors.size()) - 1) / quint64(sectors.size());
        ++generation;
        quint64 have = 0;
        for (quint32 n = start; have < needed; ++have) {
            if (n >= MAXREGSECT || !sectors.valid(n) || n >= fat.size() || stamp[n] == generation)
                return false;
            stamp[n] = generation;
            n = fat[n];
        }
        return true;
    };

    DirectoryCheck result;
    result.entries = 1;
    result.directory_cut = dirCut;
    std::vector<bool> reached(size_t(slots), false);
    reached[0] = true;

    struct Storage
    {
        quint32 index;
        int nesting;
        QString path;
    };
    std::vector<Storage> storages{{0, 0, QString()}};
    std::vector<quint32> pending;
    std::vector<quint32> children;
    std::vector<std::pair<quint32, quint32>> links;
    while (!storages.empty()) {
        const Storage storage = std::move(storages.back());
        storages.pop_back();
        children.clear();
        pending.assign(1, u32(bytes, entryAt(storage.index) + E_CHILD));
        while (!pending.empty()) {
            const quint32 link = pending.back();
            pending.pop_back();
            if (link == NOSTREAM)
                continue;
            if (link >= slots || reached[link]) {
                ++result.damaged_links;
                continue;
            }
            const qsizetype at = entryAt(link);
            const quint8 type = quint8(bytes.at(at + E_TYPE));
            if (type != TYPE_STORAGE && type != TYPE_STREAM) {
                ++result.damaged_links;
                continue;
            }
            reached[link] = true;
            if (++result.entries > MAX_ENTRIES)
                too_large(S::fill(S::MAIL_MSG_DIR_LIMIT_ENTRIES, {{"max", QString::number(MAX_ENTRIES)}}));
            pending.push_back(u32(bytes, at + E_LEFT));
            pending.push_back(u32(bytes, at + E_RIGHT));
            const QString path = storage.path.isEmpty() ? entry_name(bytes, at)
                                                        : storage.path + u'/' + entry_name(bytes, at);
            if (type == TYPE_STREAM) {
                // A reader refuses such a stream and, walking recursively, every sibling below it.
                const quint32 size = u32(bytes, at + E_SIZE);
                if (quint64(size) > quint64(bytes.size())) {
                    result.oversized.push_back({path, size});
                    continue;
                }
                if (size > 0 && size >= cutoff && !chain_holds(u32(bytes, at + E_START), size)) {
                    result.broken << path;
                    continue;
                }
            } else {
                if (storage.nesting + 1 > MAX_NESTING)
                    too_large(S::fill(S::MAIL_MSG_DIR_LIMIT_NESTING, {{"max", QString::number(MAX_NESTING)}}));
                storages.push_back({link, storage.nesting + 1, path});
            }
            children.push_back(link);
            if (children.size() > size_t(MAX_CHILDREN))
                too_large(S::fill(S::MAIL_MSG_DIR_LIMIT_CHILDREN, {{"max", QString::number(MAX_CHILDREN)}}));
        }
        // Relink: the order inside the tree does not matter to a reader that lists the children,
        // only the depth does.
        links.assign(children.size(), {NOSTREAM, NOSTREAM});
        const quint32 top = balance(children, 0, qsizetype(children.size()), links);
        for (size_t i = 0; i < children.size(); ++i) {
            const qsizetype at = entryAt(children[i]);
            qToLittleEndian<quint32>(links[i].first, bytes.data() + at + E_LEFT);
            qToLittleEndian<quint32>(links[i].second, bytes.data() + at + E_RIGHT);
            bytes[at + E_COLOUR] = char(1);
            if (quint8(bytes.at(at + E_TYPE)) == TYPE_STREAM)
                qToLittleEndian<quint32>(NOSTREAM, bytes.data() + at + E_CHILD);
        }
        qToLittleEndian<quint32>(top, bytes.data() + entryAt(storage.index) + E_CHILD);
    }
    const qsizetype root = entryAt(0);
    qToLittleEndian<quint32>(NOSTREAM, bytes.data() + root + E_LEFT);
    qToLittleEndian<quint32>(NOSTREAM, bytes.data() + root + E_RIGHT);
    return result;
}

} // namespace tessary::cfb
