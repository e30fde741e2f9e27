/*
 * Builds the entries a widget shows from a fresh read of the snapshot file; only the placeholder
 * skips the read.
 */
#include "widgets/CardProvider.h"

#include "shared/WidgetSnapshotFile.h"

CardEntry CardProvider::placeholder(const TimelineContext&) const
{
    return CardEntry {now(), std::nullopt, true};
}

void CardProvider::getSnapshot(const TimelineContext& context, Once<CardEntry> completion) const
{
    completion(CardEntry {now(), WidgetSnapshotFile::read(), context.isPreview});
}

void CardProvider::getTimeline(const TimelineContext&, Once<Timeline> completion) const
{
    auto date = now();
    auto snapshot = WidgetSnapshotFile::read();
    Timeline timeline;
    timeline.entries.push_back(CardEntry {date, snapshot, false});

    double expiry = 0;
    if (snapshot) {
        auto card = snapshot->cards.find(std::string(textValue(kind)));
        // A missing card counts as expiring at 0, which is 1970, so no second entry follows.
        // Otherwise the earlier limit wins: card 2000 and snapshot 1500 give 1500.
        double cardExpiry = card == snapshot->cards.end() ? 0 : card->second.validUntil;
        expiry = cardExpiry < snapshot->validUntil ? cardExpiry : snapshot->validUntil;
    }
    if (auto expiryDate = timePoint(expiry); expiryDate > date)
        timeline.entries.push_back(CardEntry {expiryDate, std::move(snapshot), false});
    completion(std::move(timeline));
}
