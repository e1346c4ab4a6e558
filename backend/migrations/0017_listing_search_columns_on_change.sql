-- A listing's search columns are derived again only when what they derive from is written.
--
-- Every photo added or removed, every close and every pause or resume of a standing service
-- raises the listing's version, and the search trigger used to fold all its texts again on each
-- of those updates (ICU lower case, normalisation, the synonyms) to the very same columns. It
-- now fires on inserts and on updates that set a column it reads (title, advertiser, places,
-- kind, standing, public details), or a search column itself, so that those are still never
-- written otherwise.

drop trigger listings_search on app.listings;
create trigger listings_search
  before insert or update of title, advertiser, origin_city, destination_city, kind, standing, public_details,
                             search_text, search_origin, search_destination, search_origin_postal,
                             search_destination_postal, search_groups, search_kg, search_pallets, search_m3,
                             search_m2, search_ldm, search_min_c, search_max_c, search_from, search_until
  on app.listings
  for each row execute function app.listing_search_columns();
