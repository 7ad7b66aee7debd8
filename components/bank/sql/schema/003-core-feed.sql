-- SPDX-License-Identifier: Apache-2.0
-- 3: the core banking system's feed.
-- Accounts and agents come from the core system's exports. An agent is known there by a
-- key of its own within its account; a row missing from a full export is never deleted
-- (its signatures stay) but marked with the time of the first import that missed it, and
-- an agent so marked is withdrawn (Ag_Enabled 0).
ALTER TABLE ORV_Agent ADD COLUMN Ag_Key TEXT;
CREATE UNIQUE INDEX ORV_Agent_Key ON ORV_Agent (Ag_MaId, Ag_Key);
ALTER TABLE ORV_Agent ADD COLUMN Ag_MissingSince TEXT;
ALTER TABLE ORV_Master ADD COLUMN Ma_MissingSince TEXT;
