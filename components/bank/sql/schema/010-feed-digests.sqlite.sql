-- SPDX-License-Identifier: Apache-2.0
-- 10, on SQLite: an update that leaves the digest as it was is not the import's own. An insert
-- fires nothing, so a first load costs nothing more.
CREATE TRIGGER ORV_Master_ForgetFeedDigest AFTER UPDATE ON ORV_Master
WHEN NEW.Ma_FeedDigest = OLD.Ma_FeedDigest
BEGIN UPDATE ORV_Master SET Ma_FeedDigest = NULL WHERE Ma_Id = NEW.Ma_Id; END;
CREATE TRIGGER ORV_Agent_ForgetFeedDigest AFTER UPDATE ON ORV_Agent
WHEN NEW.Ag_FeedDigest = OLD.Ag_FeedDigest
BEGIN UPDATE ORV_Agent SET Ag_FeedDigest = NULL WHERE Ag_Id = NEW.Ag_Id; END;
