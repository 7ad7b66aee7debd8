-- SPDX-License-Identifier: Apache-2.0
-- 10, on PostgreSQL: an update that leaves the digest as it was is not the import's own. An
-- insert fires nothing, so a first load costs nothing more.
CREATE FUNCTION tawqi_forget_master_digest() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
    NEW.Ma_FeedDigest := NULL;
    RETURN NEW;
END
$f$;
CREATE FUNCTION tawqi_forget_agent_digest() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
    NEW.Ag_FeedDigest := NULL;
    RETURN NEW;
END
$f$;
CREATE TRIGGER ORV_Master_ForgetFeedDigest BEFORE UPDATE ON ORV_Master FOR EACH ROW
    WHEN (NEW.Ma_FeedDigest = OLD.Ma_FeedDigest) EXECUTE FUNCTION tawqi_forget_master_digest();
CREATE TRIGGER ORV_Agent_ForgetFeedDigest BEFORE UPDATE ON ORV_Agent FOR EACH ROW
    WHEN (NEW.Ag_FeedDigest = OLD.Ag_FeedDigest) EXECUTE FUNCTION tawqi_forget_agent_digest();
