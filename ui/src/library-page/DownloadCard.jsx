import Box from '@mui/material/Box';
import Card from '@mui/material/Card';
import Typography from '@mui/material/Typography';
import { TagChip } from '../components/TagChip.jsx';
import { cardStyle } from './cardStyle.js';
import { ProgressWithLabel } from './ProgressWithLabel.jsx';

// Travels with every card, so the rule exists exactly while a card does.
const pulseRule =
  '@keyframes pulseBackground { 0% { background-color: #222; } 50% { background-color: #333; } 100% { background-color: #222; } }' +
  ' .pulse-bg { animation: pulseBackground 2s infinite; }';


// One running download: its progress, product and state. A pure view of its entry.
export function DownloadCard({ item }) {
  return (
    <>
      <style>{pulseRule}</style>
      <Card className="pulse-bg" sx={cardStyle}>
        <Box sx={{ mt: 1 }}>
          <ProgressWithLabel value={item.progress} color="primary" />
          <Box sx={{ display: 'flex', width: '100%', justifyContent: 'space-between' }}>
            <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 1 }}>
              <Typography sx={{ fontSize: 14 }}>{item.name}</Typography>
              <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
                <TagChip tag={item.tag} />
              </Box>
            </Box>
            <Typography variant="subtitle2" sx={{ alignSelf: 'center' }}>
              {item.status}
            </Typography>
          </Box>
        </Box>
      </Card>
    </>
  );
}
