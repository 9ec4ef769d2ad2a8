/*
 * Pairs each JSON key of a film preset with the member it fills, for the shared reader; to_json in
 * the header writes the same ten keys in the same order, so a change to one needs the other.
 */
#include "models/film.hpp"

namespace models::film {

// The parameter has no name and is never read: its type alone picks this overload, so a null
// pointer will do.
const util::json::RecordDesc<FilmPreset>& record_desc(const FilmPreset*) {
    using util::json::field;
    // Built on the first call, by one thread only, and kept until the program ends, so the
    // returned reference stays valid.
    static const util::json::RecordDesc<FilmPreset> desc{"FilmPreset",
                                                         {
                                                             field("id", &FilmPreset::id),
                                                             field("name", &FilmPreset::name),
                                                             field("manufacturer", &FilmPreset::manufacturer),
                                                             field("film_name", &FilmPreset::film_name),
                                                             field("film_stock_type", &FilmPreset::film_stock_type),
                                                             field("iso", &FilmPreset::iso),
                                                             field("format", &FilmPreset::format),
                                                             field("icon", &FilmPreset::icon),
                                                             field("created", &FilmPreset::created),
                                                             field("modified", &FilmPreset::modified),
                                                         }};
    return desc;
}

}  // namespace models::film
