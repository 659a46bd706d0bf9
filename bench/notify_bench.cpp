// Reading the record of a `notify` call: the strict JSON reader on the body
// the page posted, then the record reader on the options object.
#include "base/json.hpp"
#include "notify/record.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// A full record of about 1 KB, every key a page may send.
std::string const& kilobyte_record_text()
{
    // Adjacent raw literals are joined with nothing between them, so the record is one line of
    // JSON. Each piece ends at its first closing parenthesis followed by a double quote, so a
    // value ending in a parenthesis would cut its piece short and needs a custom delimiter.
    static std::string const text = R"({"options":{"id":42,"channelId":"messages","title":"Nouveau message de Camille",)"
        R"("body":"Bonjour, je t'envoie le compte rendu de la réunion de ce matin. Dis-moi si quelque chose manque.",)"
        R"("schedule":{"at":{"date":"2025-06-01T09:30:00.000Z","repeating":false,"allowWhileIdle":true}},)"
        R"("largeBody":"Points abordés : calendrier du trimestre, budget, recrutement, outillage, prochaines étapes et questions ouvertes.",)"
        R"("summary":"3 nouveaux messages","actionTypeId":"reply","group":"inbox","groupSummary":false,)"
        R"("sound":"message-new-instant","inboxLines":["Camille : compte rendu","Léo : relecture faite","Inès : ok pour jeudi"],)"
        R"("icon":"mail-unread","largeIcon":"avatar-camille","iconColor":"#3366ff",)"
        R"("attachments":[{"id":"a1","url":"https://app.orvane.fr/files/compte-rendu.pdf"}],)"
        R"("extra":{"thread":8812,"folder":"inbox","unread":true,"labels":["travail","réunion"]},)"
        R"("ongoing":false,"autoCancel":true,"silent":false,"when":1748770200000,)"
        R"("usesChronometer":false,"chronometerCountDown":false}})";
    return text;
}

// The id source handed to the record reader. It returns a constant, so it adds next to no cost;
// the sample record has its own id, 42.
orvane::Result<std::int32_t> fresh_id()
{
    return 7;
}

// Both steps run in each pass. Subtracting the time of parse_record_object leaves roughly the
// share of the JSON reader.
void parse_record_text(benchmark::State& state)
{
    auto const& text = kilobyte_record_text();
    for (auto _ : state) {
        auto args = orvane::parse_json_strict(text);
        if (!args)
            std::abort();
        auto record = orvane::notify::parse_notification_record((*args)["options"], fresh_id);
        benchmark::DoNotOptimize(record);
    }
    // The size counts UTF-8 bytes, so an accented letter counts as two in the reported rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_record_text);

void parse_record_object(benchmark::State& state)
{
    // Parsed once before timing starts, and kept in scope because options below refers into it.
    auto const args = orvane::parse_json_strict(kilobyte_record_text());
    if (!args)
        std::abort();
    auto const& options = (*args)["options"];
    for (auto _ : state) {
        auto record = orvane::notify::parse_notification_record(options, fresh_id);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(parse_record_object);

}
