#include "drafting.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <sstream>

namespace draw {

std::string Where(Pt p) {
    std::ostringstream s;
    s << "(" << p.x << ", " << p.y << ")";
    return s.str();
}

namespace {

class Reader {
public:
    Reader(const SheetRecord& sheet, SchematicDrawing& out)
        : out_(out), sheet_(sheet), pins_(sheet.pins), wires_(sheet.wires), dots_(sheet.dots),
          texts_(sheet.texts) {}

    void Run() {
        CheckOverlappingWires();
        Connect();
        CheckLabels();
        CheckVisible();
    }

private:
    void Problem(std::string text) { out_.problems.push_back(std::move(text)); }
    std::uint8_t LayerAt(int x, int y) const { return sheet_.LayerAt(x, y); }

    static bool OnStep(Pt p, Pt a, Pt b) {
        return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) &&
               p.y >= std::min(a.y, b.y) && p.y <= std::max(a.y, b.y) && (a.x == b.x || a.y == b.y);
    }

    void CheckOverlappingWires() {
        struct Step {
            Pt a, b;
        };
        std::vector<Step> steps;
        for (const auto& w : wires_)
            for (std::size_t i = 0; i + 1 < w.size(); ++i)
                steps.push_back({w[i], w[i + 1]});
        for (std::size_t i = 0; i < steps.size(); ++i) {
            for (std::size_t j = i + 1; j < steps.size(); ++j) {
                const Step& s = steps[i];
                const Step& t = steps[j];
                const bool bothH = s.a.y == s.b.y && t.a.y == t.b.y && s.a.y == t.a.y;
                const bool bothV = s.a.x == s.b.x && t.a.x == t.b.x && s.a.x == t.a.x;
                if (bothH) {
                    const int lo = std::max(std::min(s.a.x, s.b.x), std::min(t.a.x, t.b.x));
                    const int hi = std::min(std::max(s.a.x, s.b.x), std::max(t.a.x, t.b.x));
                    if (hi > lo)
                        Problem("wires overlap along y = " + std::to_string(s.a.y));
                }
                if (bothV) {
                    const int lo = std::max(std::min(s.a.y, s.b.y), std::min(t.a.y, t.b.y));
                    const int hi = std::min(std::max(s.a.y, s.b.y), std::max(t.a.y, t.b.y));
                    if (hi > lo)
                        Problem("wires overlap along x = " + std::to_string(s.a.x));
                }
            }
        }
    }

    // At every wire corner, wire end, pin end and dot: who meets there. Wire ends and pins
    // count one each, a wire passing through or turning counts two; three or more make a
    // join, which needs a dot, and a dot anywhere else is a fault.
    void Connect() {
        std::vector<Pt> points;
        for (const auto& w : wires_)
            points.insert(points.end(), w.begin(), w.end());
        for (const auto& p : pins_)
            points.push_back(p.end);
        points.insert(points.end(), dots_.begin(), dots_.end());
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());

        const std::size_t wireCount = wires_.size();
        std::vector<std::size_t> parent(wireCount + pins_.size());
        std::iota(parent.begin(), parent.end(), std::size_t{0});
        auto find = [&](std::size_t i) {
            while (parent[i] != i)
                i = parent[i] = parent[parent[i]];
            return i;
        };

        for (Pt p : points) {
            std::vector<std::size_t> here;
            int count = 0, ends = 0;
            for (std::size_t w = 0; w < wireCount; ++w) {
                const auto& pts = wires_[w];
                const bool isEnd = p == pts.front() || p == pts.back();
                bool on = false;
                for (std::size_t i = 0; i + 1 < pts.size() && !on; ++i)
                    on = OnStep(p, pts[i], pts[i + 1]);
                if (!on)
                    continue;
                here.push_back(w);
                count += isEnd ? 1 : 2;
                ends += isEnd ? 1 : 0;
            }
            std::vector<std::size_t> pinsHere;
            for (std::size_t i = 0; i < pins_.size(); ++i)
                if (pins_[i].end == p)
                    pinsHere.push_back(i);
            count += static_cast<int>(pinsHere.size());
            const bool dot = std::find(dots_.begin(), dots_.end(), p) != dots_.end();

            if (count >= 3 && !dot)
                Problem("join without a dot at " + Where(p));
            if (dot && count < 3)
                Problem("dot where nothing joins at " + Where(p));
            if (dot && ends == 0 && pinsHere.empty())
                Problem("dot on a crossing at " + Where(p));
            if (count == 1 && ends == 1)
                Problem("loose wire end at " + Where(p));
            for (std::size_t i : pinsHere)
                if (count == 1 && !pins_[i].mayBeFree)
                    Problem("pin " + pins_[i].name + " is not connected");
            for (std::size_t i : pinsHere)
                for (std::size_t w : here)
                    parent[find(wireCount + i)] = find(w);
            for (std::size_t k = 1; k < here.size(); ++k)
                parent[find(here[k])] = find(here[0]);
            for (std::size_t k = 1; k < pinsHere.size(); ++k)
                parent[find(wireCount + pinsHere[k])] = find(wireCount + pinsHere[0]);
        }

        // Ink check: a wire may touch a symbol only where it meets a pin.
        for (int y = 0; y < SchematicHeight; ++y)
            for (int x = 0; x < SchematicWidth; ++x)
                if ((LayerAt(x, y) & kWire) && (LayerAt(x, y) & kSymbol) &&
                    std::none_of(pins_.begin(), pins_.end(), [&](const PinRecord& r) {
                        return r.end == Pt{x, y};
                    }))
                    Problem("wire runs over a symbol at " + Where({x, y}));

        // Components to nets; supply symbols of one name are one net.
        std::map<std::size_t, std::set<std::string>> groups;
        std::map<std::size_t, std::string> supplyOf;
        for (std::size_t i = 0; i < pins_.size(); ++i) {
            const std::size_t root = find(wireCount + i);
            groups[root].insert(pins_[i].name);
            if (pins_[i].supply)
                supplyOf[root] = pins_[i].name;
        }
        for (auto& [root, names] : groups) {
            const auto s = supplyOf.find(root);
            const std::string name = s != supplyOf.end() ? s->second : *names.begin();
            out_.nets[name].insert(names.begin(), names.end());
        }
        for (std::size_t w = 0; w < wireCount; ++w) {
            const std::size_t root = find(w);
            if (!groups.contains(root))
                Problem("wire from " + Where(wires_[w].front()) + " reaches no pin");
        }
    }

    void CheckLabels() {
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            const TextRecord& t = texts_[i];
            const Box near = t.box.Grown(1); // a label keeps a clear pixel all round
            bool wire = false, symbol = false;
            for (int y = near.y0; y <= near.y1; ++y) {
                for (int x = near.x0; x <= near.x1; ++x) {
                    const std::uint8_t l = LayerAt(x, y);
                    wire = wire || (l & (kWire | kDot));
                    symbol = symbol || (l & (kSymbol | kFrame));
                }
            }
            if (wire)
                Problem("a wire touches the label \"" + t.text + "\"");
            if (symbol)
                Problem("the label \"" + t.text + "\" runs into a symbol or frame");
            for (std::size_t j = i + 1; j < texts_.size(); ++j)
                if (near.Overlaps(texts_[j].box))
                    Problem("labels \"" + t.text + "\" and \"" + texts_[j].text + "\" touch");
        }
    }

    // The picture control shows 593 x 377 pixels; beyond that only the legend frame's outermost
    // column may stand.
    void CheckVisible() {
        for (int y = 0; y < SchematicHeight; ++y) {
            for (int x = 0; x < SchematicWidth; ++x) {
                const std::uint8_t l = LayerAt(x, y);
                if (l == 0)
                    continue;
                const bool hidden = x >= SchematicVisibleWidth || y >= SchematicVisibleHeight;
                const bool frameColumn =
                    l == kFrame && x == SchematicVisibleWidth && y < SchematicVisibleHeight;
                if (hidden && !frameColumn) {
                    Problem("ink in the hidden margin at " + Where({x, y}));
                    return;
                }
            }
        }
    }

    SchematicDrawing& out_;
    const SheetRecord& sheet_;
    const std::vector<PinRecord>& pins_;
    const std::vector<std::vector<Pt>>& wires_;
    const std::vector<Pt>& dots_;
    const std::vector<TextRecord>& texts_;
};

} // namespace

void ReadBack(const SheetRecord& sheet, SchematicDrawing& drawing) {
    Reader(sheet, drawing).Run();
}

} // namespace draw
