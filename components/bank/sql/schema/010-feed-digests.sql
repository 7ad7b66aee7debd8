-- SPDX-License-Identifier: Apache-2.0
-- 10: what the core system's feed last wrote of each account and agent, as a digest in the row,
-- so that a nightly import stages and compares only the rows that differ. Anything else that
-- changes the row forgets it (each engine's trigger), and the next import compares that row in
-- full; a row deleted takes its digest with it.
ALTER TABLE ORV_Master ADD COLUMN Ma_FeedDigest BIGINT;
ALTER TABLE ORV_Agent ADD COLUMN Ag_FeedDigest BIGINT;
